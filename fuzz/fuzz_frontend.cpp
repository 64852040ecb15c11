// The analog, PWM and SENT front ends, one target each (QFUZZ_FRONTEND 1, 2, 3):
// a failure with the front end's own code writes nothing, and otherwise the
// result is bit for bit the driver's on the documented conversion.
#include "fuzz_common.h"

using namespace qfuzz;

namespace {

// Fixed when each target is built (1 analog, 2 PWM, 3 SENT), and also passed to the driver as its
// type.
constexpr int kType = QFUZZ_FRONTEND;

// The front end's own checks, in index order: 0 when every sample passes.
int ownCode(const std::vector<double> &v, int n, double supply) {
    // The count is checked first, then the analog supply, which must be above 0 (NaN fails), and
    // then each sample in order, so the first failing sample decides the code. With supply 10, an
    // analog sample of 0.4 gives -8 and 9.6 gives -9, while NaN or a negative value gives -1.
    if (!countOk(n)) return -1;
    if (kType == 1 && !(supply > 0.0)) return -1;
    for (double x : v) {
        if (kType == 1) {
            if (!(x >= 0.0)) return -1;
            if (x < supply * 0.05) return -8;
            if (x > supply * 0.95) return -9;
        } else if (!within(x, 0.0, kType == 2 ? 100.0 : 4095.0)) {
            return -1;
        }
    }
    return 0;
}

double convert(double v, double supply) {
    // Analog maps 5%..95% of the supply onto 0..65535, PWM maps 5..95 percent the same way, and
    // SENT maps 0..4095. For example, supply 10 and v 5 give (4.5 * 65535) / 9 = 32767.5, which
    // std::round rounds away from zero to 32768; SENT 4095 gives 65535.
    if (kType == 1) return std::round(((v - supply * 0.05) * 65535.0) / (supply * 0.9));
    if (kType == 2) return std::round(((v - 5.0) * 65535.0) / 90.0);
    return std::round((v * 65535.0) / 4095.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const int n = pickCount(p);
    // Only the analog front end reads a supply; the others get 0, which ownCode and convert
    // ignore.
    const double supply = kType == 1 ? pickValue(p, 0.5, 30.0) : 0.0;
    const double top = kType == 1 ? supply : kType == 2 ? 100.0 : 4095.0;
    // Mostly the accepted span; sometimes the whole double range via pickValue's specials.
    Fenced samples = samplesFor(p, n, 0.0, std::isfinite(top) && top > 0.0 ? top : 5.0);
    const double reverse = pickFlag(p), invert = pickFlag(p), mode360 = pickFlag(p);
    const double low = pickValue(p, 0.0, 43000.0), high = pickValue(p, 22000.0, 65535.0);
    const Host host = pickHost(p);
    const std::vector<double> input(samples.data(), samples.data() + samples.size());

    auto call = [&](Results &r) {
        const double *s = arrayOrNull(samples);
        if (kType == 1)
            return QARNEVOL_OneStepCalibration_Analog(
                s, n, supply, reverse, invert, low, high, mode360, r.offsetAngle.data(),
                r.offsetCode.data(), r.slope.data(), r.gainCode.data(), r.values.data(),
                r.codes.data(), r.clampLow.data(), r.clampHigh.data(), r.clampCode.data());
        if (kType == 2)
            return QARNEVOL_OneStepCalibration_PWM(
                s, n, reverse, invert, low, high, mode360, r.offsetAngle.data(),
                r.offsetCode.data(), r.slope.data(), r.gainCode.data(), r.values.data(),
                r.codes.data(), r.clampLow.data(), r.clampHigh.data(), r.clampCode.data());
        return QARNEVOL_OneStepCalibration_SENT(
            s, n, reverse, invert, low, high, mode360, r.offsetAngle.data(), r.offsetCode.data(),
            r.slope.data(), r.gainCode.data(), r.values.data(), r.codes.data(), r.clampLow.data(),
            r.clampHigh.data(), r.clampCode.data());
    };
    Results out;
    const int rc = callCalibration(samples, input, host, call, out);

    // A front end that fails its own checks must return its own code and leave every result
    // untouched.
    const int own = ownCode(input, n, supply);
    if (own != 0) {
        QFUZZ_CHECK(rc == own && out.untouched());
        return 0;
    }
    std::vector<double> raw;
    for (double v : input) raw.push_back(convert(v, supply));
    // The converted raw samples go through the driver with kType, and rc and all results must
    // match bit for bit.
    Fenced rawSamples(raw);
    Results expected;
    const int expectedRc = QARNEVOL_OneStepCalibration(
        kType, rawSamples.data(), n, reverse, invert, low, high, mode360,
        expected.offsetAngle.data(), expected.offsetCode.data(), expected.slope.data(),
        expected.gainCode.data(), expected.values.data(), expected.codes.data(),
        expected.clampLow.data(), expected.clampHigh.data(), expected.clampCode.data());
    QFUZZ_CHECK(rc == expectedRc && out.sameAs(expected));
    if (rc == 0) checkCalibrationSuccess(out, kType);
    return 0;
}
