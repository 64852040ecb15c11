#include <cmath>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {
// Round down, except that a value less than 1e-05 below a whole number counts as
// that number: the division by 0.9 puts e.g. 6.8 % at 1.9999999999999998 steps.
// The caller guarantees 0 <= v < 200, so the int conversion is in range.
int stepCount(double v) {
    const double c = std::ceil(v);
    const double d = std::fabs(c - v);
    return static_cast<int>(d > 0.0 && d < 1e-05 ? c : std::floor(v));
}
}  // namespace

int clamps(double lowPercent, double highPercent, double *clampLowPercent,
           double *clampHighPercent, double *clampCode) {
    if (lowPercent >= highPercent) return -1;
    if (!(lowPercent >= 5.0)) return -1;
    if (!(highPercent <= 95.0)) return -1;
    const int low = stepCount((lowPercent - 5.0) / 0.9);
    const int high = stepCount((95.0 - highPercent) / 0.9);
    if (low > 63 || high > 63) return -1;  // 63 steps fit in six bits, 64 do not

    *clampCode = static_cast<double>((high << 8) | low);
    *clampLowPercent = static_cast<double>(low) * 0.9 + 5.0;
    *clampHighPercent = (100.0 - static_cast<double>(high)) * 0.9 + 5.0;
    return 0;
}

}  // namespace qarnevol
