// Offset_Slope: which results each code leaves written, and that a success
// carries valid codes.
#include "fuzz_common.h"

using namespace qfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const int n = pickCount(p);
    Fenced samples = samplesFor(p, n, 0.0, 65535.0);
    const double reverse = pickFlag(p), invert = pickFlag(p), mode360 = pickFlag(p);
    const double low = pickValue(p, 0.0, 43000.0), high = pickValue(p, 22000.0, 65535.0);
    const Host host = pickHost(p);
    const std::vector<double> input(samples.data(), samples.data() + samples.size());

    // Each result is a single double.
    Fenced angle(1), code(1), slope(1), gain(1);
    Fenced *out[] = {&angle, &code, &slope, &gain};
    auto call = [&](Fenced *const *o) {
        return QARNEVOL_Offset_Slope(arrayOrNull(samples), n, reverse, invert, low, high, mode360,
                                     o[0]->data(), o[1]->data(), o[2]->data(), o[3]->data());
    };
    // The call runs with inputs and outputs sealed; afterwards the samples must read as before.
    samples.seal();
    for (Fenced *f : out) f->seal();
    const int rc = call(out);
    samples.unseal();
    for (Fenced *f : out) f->unseal();
    QFUZZ_CHECK(samples.holds(input));

    Fenced hAngle(1), hCode(1), hSlope(1), hGain(1);
    Fenced *hostOut[] = {&hAngle, &hCode, &hSlope, &hGain};
    int hostRc = 0;
    underHost(host, [&] { hostRc = call(hostOut); });
    QFUZZ_CHECK(hostRc == rc);
    // The host run must return the same code and the same four values.
    for (int i = 0; i < 4; ++i) QFUZZ_CHECK(same((*hostOut[i])[0], (*out[i])[0]));

    const bool noneWritten = angle.untouched() && code.untouched() && slope.untouched() &&
                             gain.untouched();
    const bool allWritten = !angle.untouched() && !code.untouched() && !slope.untouched() &&
                            !gain.untouched();

    // The argument checks, in their order; each failure writes nothing.
    if (!countOk(n) || !within(low, 0.0, 43000.0) || !within(high, 22000.0, 65535.0)) {
        QFUZZ_CHECK(rc == -1 && noneWritten);
        return 0;
    }
    const bool rev = reverse != 0.0;
    // Start and end of the travel: with reverse on, the last sample is the start. With 5 samples,
    // s is input[4] and e is input[0].
    const double s = input[rev ? input.size() - 1 : 0], e = input[rev ? 0 : input.size() - 1];
    if (!within(s, 0.0, 65535.0) || !within(e, 0.0, 65535.0)) {
        QFUZZ_CHECK(rc == -1 && noneWritten);
        return 0;
    }
    // A start and end closer than 1e-15 leave no travel, which gives -7.
    if (std::fabs(s - e) < 1e-15) {
        QFUZZ_CHECK(rc == -7 && noneWritten);
        return 0;
    }

    const bool wrap = mode360 != 0.0;
    // In 360 mode a -2 that writes no code has written only the angle: the start as a fraction of
    // 65536, so s = 32768 gives 0.5.
    if (wrap && rc == -2 && code.untouched()) {
        // No forward run: only the start, as a fraction of a turn.
        QFUZZ_CHECK(same(angle[0], s * 0x1p-16) && slope.untouched() && gain.untouched());
        return 0;
    }
    // Every other outcome past the argument checks writes all four results.
    QFUZZ_CHECK(allWritten);

    const double a = angle[0], c = code[0];
    // A code is valid when it is whole and in 0..16383. Outside 360 mode it must also lie in the
    // half that matches the angle: below 180 needs 8192 or more, above 180 needs 8191 or less, and
    // exactly 180 allows either.
    bool codeValid = whole(c) && within(c, 0.0, 16383.0);
    if (!wrap) {
        if (a < 180.0 && c < 8192.0) codeValid = false;
        if (a > 180.0 && c > 8191.0) codeValid = false;
    }
    const bool gainOk = gainValid(gain[0], slope[0]);
    // Each code after the checks matches one case. 0 means both the code and the gain are valid,
    // -3 an invalid code, and -2 a valid code with a gain that gainValid rejects.
    switch (rc) {
        case 0: QFUZZ_CHECK(codeValid && gainOk); break;
        case -3: QFUZZ_CHECK(!codeValid); break;
        case -2: QFUZZ_CHECK(codeValid && !gainOk); break;
        default: QFUZZ_CHECK(false && "no other code after the argument checks");
    }
    return 0;
}
