#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

// The two directions are not exact inverses; each keeps its own operation order.
double rawToPercent(double raw, int outputType) {
    double x = raw / kFullScale;
    x = x * 100.0;
    if (percentBand(outputType)) {
        x = x * kBandSpan;
        x = x + kPercentLow;
    }
    return x;
}

double percentToRaw(double percent, int outputType) {
    if (percentBand(outputType)) return (kFullScale * (percent - kPercentLow)) / kPercentSpan;
    return kFullScale * (percent / 100.0);
}

}  // namespace qarnevol
