// Clamps: a failure writes nothing; a success lands on the 0.9 % grid with the
// code's layout, and the clamps enclose the wanted band up to the tolerance.
#include "fuzz_common.h"

using namespace qfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const double low = pickValue(p, 5.0, 95.0), high = pickValue(p, 5.0, 95.0);
    const Host host = pickHost(p);

    auto call = [&](Fenced &lo, Fenced &hi, Fenced &code) {
        return QARNEVOL_Clamps(low, high, lo.data(), hi.data(), code.data());
    };
    Fenced lo(1), hi(1), code(1);
    lo.seal();
    hi.seal();
    code.seal();
    const int rc = call(lo, hi, code);
    lo.unseal();
    hi.unseal();
    code.unseal();

    Fenced hLo(1), hHi(1), hCode(1);
    int hostRc = 0;
    underHost(host, [&] { hostRc = call(hLo, hHi, hCode); });
    QFUZZ_CHECK(hostRc == rc && same(hLo[0], lo[0]) && same(hHi[0], hi[0]) &&
                same(hCode[0], code[0]));

    if (rc != 0) {
        QFUZZ_CHECK(rc == -1 && lo.untouched() && hi.untouched() && code.untouched());
        // Only the order, the band and the 63-step limit can fail.
        if (low < high && low >= 5.0 && high <= 95.0)
            QFUZZ_CHECK((low - 5.0) / 0.9 > 63.99 || (95.0 - high) / 0.9 > 63.99);
        return 0;
    }
    QFUZZ_CHECK(low < high && low >= 5.0 && high <= 95.0);
    checkClampCode(lo[0], hi[0], code[0]);
    QFUZZ_CHECK(lo[0] <= low + 1e-5 && hi[0] >= high - 1e-5);
    return 0;
}
