// OneStepCalibration: bit for bit the stages called one after the other, with
// the same results left written on every failure; a success carries valid codes.
#include "fuzz_common.h"

using namespace qfuzz;

namespace {

// The driver's documented order, through the exported stages.
int staged(int type, const double *samples, int n, double reverse, double invert, double low,
           double high, double mode360, Results &r) {
    // Pos0_Pos1 reads r.codes as its nine linearization codes before Correction fills them, so
    // they start as zeros; an early return leaves these zeros written, as the driver must.
    for (int k = 0; k < 9; ++k) r.codes.data()[k] = 0.0;
    int rc = QARNEVOL_Offset_Slope(samples, n, reverse, invert, low, high, mode360,
                                   r.offsetAngle.data(), r.offsetCode.data(), r.slope.data(),
                                   r.gainCode.data());
    // Each stage's nonzero code returns at once and leaves the earlier stages' results written,
    // which is what sameAs later compares.
    if (rc != 0) return rc;
    // Reached only after Offset_Slope returned 0, which a bad count never does, so n is a valid
    // size here.
    Fenced pos0(static_cast<std::size_t>(n)), pos1(static_cast<std::size_t>(n));
    // Offset_Slope's first results feed Pos0_Pos1 as plain values, not arrays.
    rc = QARNEVOL_Pos0_Pos1(mode360, reverse, invert, r.codes.data(), r.offsetCode[0],
                            r.gainCode[0], samples, n, pos0.data(), pos1.data());
    if (rc != 0) return rc;
    rc = QARNEVOL_Correction(pos0.data(), n, reverse, invert, low, high, r.values.data(),
                             r.codes.data());
    if (rc != 0) return rc;
    // Types 1 and 2 take their clamps from the levels converted to percent; every other type,
    // including the arbitrary ints from choice 4, gets the fixed 0, 100 and code 0.
    if (type == 1 || type == 2)
        return QARNEVOL_Clamps(QARNEVOL_RawToPercent(low, type), QARNEVOL_RawToPercent(high, type),
                               r.clampLow.data(), r.clampHigh.data(), r.clampCode.data());
    r.clampLow.data()[0] = 0.0;
    r.clampHigh.data()[0] = 100.0;
    r.clampCode.data()[0] = 0.0;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const int typeChoice = p.ConsumeIntegralInRange<int>(0, 4);
    const int type = typeChoice < 4 ? typeChoice : p.ConsumeIntegral<int>();
    const int n = pickCount(p);
    Fenced samples = samplesFor(p, n, 0.0, 65535.0);
    const double reverse = pickFlag(p), invert = pickFlag(p), mode360 = pickFlag(p);
    const double low = pickValue(p, 0.0, 43000.0), high = pickValue(p, 22000.0, 65535.0);
    const Host host = pickHost(p);
    const std::vector<double> input(samples.data(), samples.data() + samples.size());

    auto call = [&](Results &r) {
        return QARNEVOL_OneStepCalibration(type, arrayOrNull(samples), n, reverse, invert, low,
                                           high, mode360, r.offsetAngle.data(),
                                           r.offsetCode.data(), r.slope.data(), r.gainCode.data(),
                                           r.values.data(), r.codes.data(), r.clampLow.data(),
                                           r.clampHigh.data(), r.clampCode.data());
    };
    Results out;
    const int rc = callCalibration(samples, input, host, call, out);

    Results expected;
    const int expectedRc = staged(type, arrayOrNull(samples), n, reverse, invert, low, high,
                                  mode360, expected);
    // Compares the return code and every result array, so even a failure must leave exactly what
    // the staged calls leave.
    QFUZZ_CHECK(rc == expectedRc && out.sameAs(expected));

    // The only codes the stages can produce. Any other code from the driver fails the check.
    QFUZZ_CHECK(rc == 0 || rc == -1 || rc == -2 || rc == -3 || rc == -7);
    if (rc == 0) checkCalibrationSuccess(out, type);
    return 0;
}
