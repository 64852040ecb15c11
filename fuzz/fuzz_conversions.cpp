// RawToPercent, PercentToRaw and GetDllVersion: no failure path, NaN passes
// through, types 1 and 2 share one line and every other type shares the other,
// and a value on the scale stays on the scale.
#include "fuzz_common.h"

using namespace qfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const double x = pickValue(p, 0.0, 65535.0);
    const int typeChoice = p.ConsumeIntegralInRange<int>(0, 5);
    const int type = typeChoice < 4 ? typeChoice : p.ConsumeIntegral<int>();
    const Host host = pickHost(p);

    const double toPercent = QARNEVOL_RawToPercent(x, type);
    const double toRaw = QARNEVOL_PercentToRaw(x, type);
    double hostToPercent = 0, hostToRaw = 0, hostVersion = 0;
    underHost(host, [&] {
        hostToPercent = QARNEVOL_RawToPercent(x, type);
        hostToRaw = QARNEVOL_PercentToRaw(x, type);
        hostVersion = QARNEVOL_GetDllVersion();
    });
    QFUZZ_CHECK(same(hostToPercent, toPercent) && same(hostToRaw, toRaw));
    QFUZZ_CHECK(same(hostVersion, 1.91) && same(QARNEVOL_GetDllVersion(), 1.91));

    QFUZZ_CHECK(std::isnan(toPercent) == std::isnan(x));
    QFUZZ_CHECK(std::isnan(toRaw) == std::isnan(x));

    const bool band = type == 1 || type == 2;
    const int twin = band ? 3 - type : (type == 3 ? 0 : 3);
    QFUZZ_CHECK(same(QARNEVOL_RawToPercent(x, twin), toPercent));
    QFUZZ_CHECK(same(QARNEVOL_PercentToRaw(x, twin), toRaw));

    if (within(x, 0.0, 65535.0))
        QFUZZ_CHECK(band ? within(toPercent, 5.0, 95.0) : within(toPercent, 0.0, 100.0));
    if (band ? within(x, 5.0, 95.0) : within(x, 0.0, 100.0))
        QFUZZ_CHECK(within(toRaw, 0.0, 65535.0));
    return 0;
}
