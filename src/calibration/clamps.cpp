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
    if (lowPercent >= highPercent) return QARNEVOL_ERR_RANGE;
    if (!(lowPercent >= kPercentLow)) return QARNEVOL_ERR_RANGE;
    if (!(highPercent <= kPercentHigh)) return QARNEVOL_ERR_RANGE;
    const int low = stepCount((lowPercent - kPercentLow) / kClampStep);
    const int high = stepCount((kPercentHigh - highPercent) / kClampStep);
    if (low > kMaxClampSteps || high > kMaxClampSteps) return QARNEVOL_ERR_RANGE;

    *clampCode = static_cast<double>((high << 8) | low);
    *clampLowPercent = static_cast<double>(low) * kClampStep + kPercentLow;
    *clampHighPercent = (100.0 - static_cast<double>(high)) * kClampStep + kPercentLow;
    return QARNEVOL_OK;
}

}  // namespace qarnevol
