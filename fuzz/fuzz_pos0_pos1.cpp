// Pos0_Pos1: a failure on a code writes nothing, a failure on sample j writes
// exactly elements 0..j-1, and every written output is a whole number in 0..65535.
#include "fuzz_common.h"

using namespace qfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const int n = pickCount(p);
    Fenced samples = samplesFor(p, n, 0.0, 65535.0);
    const double mode360 = pickFlag(p), reverse = pickFlag(p), invert = pickFlag(p);
    const double offsetCode = pickValue(p, 0.0, 16383.0), gainCode = pickValue(p, 0.0, 8191.0);
    std::vector<double> lin(9);
    const bool zeroLin = p.ConsumeBool();
    for (double &c : lin) c = zeroLin ? 0.0 : pickValue(p, 0.0, 255.0);
    Fenced codes(lin);
    const Host host = pickHost(p);
    const std::vector<double> input(samples.data(), samples.data() + samples.size());
    const std::size_t outs = countOk(n) ? static_cast<std::size_t>(n) : 0u;

    auto call = [&](Fenced &pos0, Fenced &pos1) {
        return QARNEVOL_Pos0_Pos1(mode360, reverse, invert, codes.data(), offsetCode, gainCode,
                                  arrayOrNull(samples), n, outs ? pos0.data() : nullptr,
                                  outs ? pos1.data() : nullptr);
    };
    Fenced pos0(outs), pos1(outs);
    samples.seal();
    codes.seal();
    pos0.seal();
    pos1.seal();
    const int rc = call(pos0, pos1);
    samples.unseal();
    codes.unseal();
    pos0.unseal();
    pos1.unseal();
    QFUZZ_CHECK(samples.holds(input) && codes.holds(lin));

    Fenced hPos0(outs), hPos1(outs);
    int hostRc = 0;
    underHost(host, [&] { hostRc = call(hPos0, hPos1); });
    QFUZZ_CHECK(hostRc == rc);
    for (std::size_t i = 0; i < outs; ++i)
        QFUZZ_CHECK(same(hPos0[i], pos0[i]) && same(hPos1[i], pos1[i]));

    bool codesOk = countOk(n) && within(offsetCode, 0.0, 16383.0) && within(gainCode, 0.0, 8191.0);
    for (double c : lin) codesOk = codesOk && within(c, 0.0, 255.0);
    if (!codesOk) {
        QFUZZ_CHECK(rc == -1 && pos0.untouched() && pos1.untouched());
        return 0;
    }
    std::size_t firstBad = outs;
    for (std::size_t j = 0; j < outs && firstBad == outs; ++j)
        if (!within(input[j], 0.0, 65535.0)) firstBad = j;
    QFUZZ_CHECK(rc == (firstBad == outs ? 0 : -1));
    for (std::size_t j = 0; j < outs; ++j) {
        if (j < firstBad) {
            QFUZZ_CHECK(whole(pos0[j]) && within(pos0[j], 0.0, 65535.0));
            QFUZZ_CHECK(whole(pos1[j]) && within(pos1[j], 0.0, 65535.0));
        } else {
            QFUZZ_CHECK(same(pos0[j], kUntouched) && same(pos1[j], kUntouched));
        }
    }
    // With every linearization code zero the correction adds nothing. Equal as
    // numbers only: a clipped output of a negative gain is -0.0 in pos0 and
    // becomes +0.0 when the zero correction is added for pos1.
    if (zeroLin)
        for (std::size_t j = 0; j < firstBad; ++j) QFUZZ_CHECK(pos0[j] == pos1[j]);
    return 0;
}
