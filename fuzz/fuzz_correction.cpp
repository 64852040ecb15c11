// Correction: a bad count, level or pos0 writes nothing; everything else
// succeeds (the -4 guard is unreachable for inputs that pass the range tests)
// with whole values in -127..127 and their sign-magnitude codes.
#include "fuzz_common.h"

using namespace qfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const int n = pickCount(p);
    Fenced pos0 = samplesFor(p, n, 0.0, 65535.0);
    const double reverse = pickFlag(p), invert = pickFlag(p);
    const double low = pickValue(p, 0.0, 43000.0), high = pickValue(p, 22000.0, 65535.0);
    const Host host = pickHost(p);
    const std::vector<double> input(pos0.data(), pos0.data() + pos0.size());

    // The same lambda serves the direct and the host run, so both get identical arguments,
    // including the null that arrayOrNull may give for pos0.
    auto call = [&](Fenced &values, Fenced &codes) {
        return QARNEVOL_Correction(arrayOrNull(pos0), n, reverse, invert, low, high, values.data(),
                                   codes.data());
    };
    Fenced values(9), codes(9);
    // Only the direct call runs with the arrays sealed; after unsealing, holds confirms the
    // samples came back unchanged.
    pos0.seal();
    values.seal();
    codes.seal();
    const int rc = call(values, codes);
    pos0.unseal();
    values.unseal();
    codes.unseal();
    QFUZZ_CHECK(pos0.holds(input));

    Fenced hValues(9), hCodes(9);
    int hostRc = 0;
    underHost(host, [&] { hostRc = call(hValues, hCodes); });
    QFUZZ_CHECK(hostRc == rc);
    for (std::size_t k = 0; k < 9; ++k)
        QFUZZ_CHECK(same(hValues[k], values[k]) && same(hCodes[k], codes[k]));

    // The argument checks, in the order Correction applies them: count, levels, then every pos0
    // sample in 0..65535. For example, low 43000.5 fails here and must give -1 with both result
    // arrays untouched.
    bool ok = countOk(n) && within(low, 0.0, 43000.0) && within(high, 22000.0, 65535.0);
    for (std::size_t i = 0; ok && i < input.size(); ++i) ok = within(input[i], 0.0, 65535.0);
    if (!ok) {
        QFUZZ_CHECK(rc == -1 && values.untouched() && codes.untouched());
        return 0;
    }
    QFUZZ_CHECK(rc == 0);
    // On success checkLinearization checks all nine values and codes.
    checkLinearization(values, codes);
    return 0;
}
