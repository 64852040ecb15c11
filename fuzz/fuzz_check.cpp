// The check: its result code against the header's rules, nothing written on a
// failure (figures, records, workspace), records within the capacity and in the
// order of their ids, a verdict that agrees with the limit and the warnings, the
// noise export equal to the check's noise, and the same bits under a hostile host.
#include <algorithm>

#include "QARNEVOL_Check.h"
#include "fuzz_common.h"

using namespace qfuzz;

namespace {

// Counts around the edges of both libraries, kept small enough to fuzz quickly.
int pickCheckCount(FuzzedDataProvider &p) {
    // A selector below 36 picks one of the twelve specials (each three times over), below 220 a
    // small count, and otherwise a count up to 6000.
    const int specials[] = {2, 3, 5, 6, 0, 1, -1, INT_MIN, INT_MAX, 5000, 5001, 1000001};
    const unsigned sel = p.ConsumeIntegral<std::uint8_t>();
    if (sel < 36) return specials[sel % 12];
    if (sel < 220) return p.ConsumeIntegralInRange<int>(-2, 80);
    return p.ConsumeIntegralInRange<int>(-2, 6000);
}

// The check's own count rule, separate from countOk's 2..5000 used for the calibration.
bool checkCountOk(int n) { return n >= 2 && n <= QARNEVOL_CHECK_MAX_SAMPLES; }

// The raw code of a measured value, as the header's front ends convert it.
double rawOf(int kind, double v, double supply) {
    // Analog maps 5 % to 95 % of the supply onto 0..65535: at 5 V, 0.25 V gives 0 and 4.75 V gives
    // 65535. PWM does the same for 5 % to 95 % duty, SENT scales 4095 to 65535, and raw codes pass
    // through unchanged.
    if (kind == QARNEVOL_INPUT_ANALOG)
        return std::round(((v - supply * 0.05) * 65535.0) / (supply * 0.9));
    if (kind == QARNEVOL_INPUT_PWM) return std::round(((v - 5.0) * 65535.0) / 90.0);
    if (kind == QARNEVOL_INPUT_SENT) return std::round((v * 65535.0) / 4095.0);
    return v;
}

// Every scalar argument of QARNEVOL_Check, kept together so that expectedCode sees exactly what
// was passed; lin holds the nine linearization codes.
struct Args {
    int kind, n, positionCount, limitGiven, workspaceSize, capacity;
    double supply, reverse, invert, low, high, mode360, offset, gain, lin[9], maxError;
};

// The header's rules: -1 for any bad argument, then -11 for positions that do not
// run one way, then -10 for a short workspace.
int expectedCode(const Args &a, const std::vector<double> &s, const std::vector<double> &pos) {
    bool bad = !checkCountOk(a.n) || (a.positionCount != 0 && a.positionCount != a.n) ||
               a.kind < 0 || a.kind > 3 || a.capacity < 0 ||
               (a.limitGiven && !within(a.maxError, 0.0, DBL_MAX)) ||
               (a.kind == QARNEVOL_INPUT_ANALOG && !(a.supply > 0.0 && a.supply < INFINITY)) ||
               !within(a.low, 0.0, 43000.0) || !within(a.high, 22000.0, 65535.0) ||
               !within(a.offset, 0.0, 16383.0) || !within(a.gain, 0.0, 8191.0);
    // Every linearization code must lie within 0..255 as well.
    for (double c : a.lin) bad = bad || !within(c, 0.0, 255.0);
    if (bad) return -1;
    // Samples are tested only after the arguments, on their converted raw code; NaN or anything
    // outside 0..65535 after rounding gives -1.
    for (double v : s)
        if (!within(rawOf(a.kind, v, a.supply), 0.0, 65535.0)) return -1;
    if (a.positionCount != 0) {
        for (double v : pos)
            if (!std::isfinite(v)) return -1;
        // The direction comes from the first and last positions alone. A zero span gives -11, and
        // so does any step against that direction: {0, 10, 5, 20} has span 20 and falls from 10 to
        // 5. Equal neighbours pass.
        const double span = pos.back() - pos.front();
        if (!std::isfinite(span)) return -1;
        if (span == 0.0) return -11;
        for (std::size_t i = 1; i < pos.size(); ++i)
            if (span > 0.0 ? pos[i] < pos[i - 1] : pos[i] > pos[i - 1]) return -11;
    }
    // The workspace is tested last, so a short workspace shows only when everything else is valid.
    if (a.workspaceSize < QARNEVOL_CHECK_WORKSPACE(static_cast<long long>(a.n))) return -10;
    return 0;
}

// Warning ids that must force the not-judged verdict when a limit is given, as tested after the
// record loop.
bool unjudgedId(double id) {
    return id == 1 || id == 2 || id == 3 || id == 4 || id == 5 || id == 10 || id == 11 ||
           id == 13;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    Args a{};
    // Kinds -1 and 4 lie outside the valid range, so some inputs exercise the -1 code.
    a.kind = p.ConsumeIntegralInRange<int>(-1, 4);
    a.n = pickCheckCount(p);
    // Only analog varies the supply; the other kinds ignore it and get a fixed 5.0.
    a.supply = a.kind == QARNEVOL_INPUT_ANALOG ? pickValue(p, 0.5, 30.0) : 5.0;
    // Upper bound of the sample series. A picked analog supply outside 0.5..30 (NaN, infinity, a
    // bound's neighbour) is replaced by 5.0 here so the series stays usable.
    const double top = a.kind == QARNEVOL_INPUT_ANALOG ? (within(a.supply, 0.5, 30.0) ? a.supply : 5.0)
                       : a.kind == QARNEVOL_INPUT_PWM  ? 100.0
                       : a.kind == QARNEVOL_INPUT_SENT ? 4095.0
                                                       : 65535.0;
    // With a bad count, the samples are either no array or two elements of 1000.0, so a library
    // that reads them anyway is caught by the fences.
    Fenced samples = checkCountOk(a.n) ? Fenced(pickSeries(p, a.n, 0.0, top))
                                       : Fenced(p.ConsumeBool() ? 0u : 2u, 1000.0);
    // Positions: none, one per sample, or a count that does not match.
    const int which = p.ConsumeIntegralInRange<int>(0, 3);
    // which is 0 for no positions, 1 or 2 for one per sample, and 3 for one too few; a bad count
    // always gets none.
    a.positionCount = which == 0 || !checkCountOk(a.n) ? 0 : which == 3 ? a.n - 1 : a.n;
    std::vector<double> posValues;
    if (a.positionCount > 0) posValues = pickSeries(p, a.positionCount, -360.0, 360.0);
    Fenced positions(posValues);
    a.reverse = pickFlag(p), a.invert = pickFlag(p), a.mode360 = pickFlag(p);
    a.low = pickValue(p, 0.0, 43000.0), a.high = pickValue(p, 22000.0, 65535.0);
    a.offset = pickValue(p, 0.0, 16383.0), a.gain = pickValue(p, 0.0, 8191.0);
    for (double &c : a.lin) c = pickValue(p, 0.0, 255.0);
    // A copy of the samples, used to check afterwards that the call left them unchanged and to
    // work out the expected code.
    const std::vector<double> input(samples.data(), samples.data() + samples.size());
    // Often the codes of a calibration of these samples, which are the ones judged.
    if (p.ConsumeBool() && a.kind >= 0 && a.kind <= 3 && countOk(a.n)) {
        std::vector<double> raw;
        for (double v : input) raw.push_back(rawOf(a.kind, v, a.supply));
        double angle, slope, values[9], lo, hi, clamp, offset, gain, lin[9];
        if (QARNEVOL_OneStepCalibration(3, raw.data(), a.n, a.reverse, a.invert, a.low, a.high,
                                        a.mode360, &angle, &offset, &slope, &gain, values, lin,
                                        &lo, &hi, &clamp) == 0) {
            a.offset = offset, a.gain = gain;
            std::copy(lin, lin + 9, a.lin);
        }
    }
    a.limitGiven = p.ConsumeBool() ? 1 : 0;
    // A limit value is picked even when none is given; it only matters when limitGiven is set.
    a.maxError = pickValue(p, 0.0, 5.0);
    const long long need = QARNEVOL_CHECK_WORKSPACE(static_cast<long long>(a.n));
    const int room = p.ConsumeIntegralInRange<int>(-2, 3);
    // With a good count, the workspace is from two short to three over what is needed, so -10
    // comes up for two of the six offsets. With a bad count, it is a small arbitrary size.
    a.workspaceSize = checkCountOk(a.n) ? static_cast<int>(need) + room
                                        : p.ConsumeIntegralInRange<int>(-1, 64);
    // A capacity of -1 is invalid, and 0 lets warnings be counted without writing any record.
    a.capacity = p.ConsumeIntegralInRange<int>(-1, 20);
    const Host host = pickHost(p);

    // A negative size gives an empty array here, but a.workspaceSize is still passed as it is.
    Fenced workspace(static_cast<std::size_t>(std::max(a.workspaceSize, 0)));
    Fenced figures(QARNEVOL_CHECK_FIGURES);
    Fenced records(static_cast<std::size_t>(std::max(a.capacity, 0)) * QARNEVOL_WARNING_FIELDS);
    // One call shape for both runs. Only the figures and records change; the workspace is the same
    // array each time.
    const auto call = [&](Fenced &fig, Fenced &rec) {
        return QARNEVOL_Check(a.kind, arrayOrNull(samples), a.n, a.supply, arrayOrNull(positions),
                              a.positionCount, a.reverse, a.invert, a.low, a.high, a.mode360,
                              a.offset, a.gain, a.lin, a.limitGiven, a.maxError,
                              workspace.data(), a.workspaceSize, fig.data(), rec.data(),
                              a.capacity);
    };
    // Every array is sealed, so any read or write of a guard faults under ASan; unseal then checks
    // that no guard was written.
    for (Fenced *f : {&samples, &positions, &workspace, &figures, &records}) f->seal();
    const int rc = call(figures, records);
    for (Fenced *f : {&samples, &positions, &workspace, &figures, &records}) f->unseal();
    // The call must leave its inputs bit for bit as they went in.
    QFUZZ_CHECK(samples.holds(input) && positions.holds(posValues));

    QFUZZ_CHECK(rc == expectedCode(a, input, posValues));
    if (rc != 0) {
        // A failure writes no figure, no record and no workspace element.
        QFUZZ_CHECK(figures.untouched() && records.untouched() && workspace.untouched());
        return 0;
    }

    // Figures and records.
    for (std::size_t i = 0; i < QARNEVOL_CHECK_FIGURES; ++i) QFUZZ_CHECK(!same(figures[i], kUntouched));
    const double found = figures[QARNEVOL_FIG_WARNINGS];
    QFUZZ_CHECK(whole(found) && found >= 0.0);
    // Records are written up to the smaller of the warnings found and the capacity; every slot
    // after that must be untouched.
    const double written = std::min(found, static_cast<double>(a.capacity));
    bool unjudged = false;
    double lastId = 0.0;
    for (std::size_t r = 0; r < records.size() / QARNEVOL_WARNING_FIELDS; ++r) {
        const double *rec = records.data() + r * QARNEVOL_WARNING_FIELDS;
        if (static_cast<double>(r) >= written) {
            for (int f = 0; f < QARNEVOL_WARNING_FIELDS; ++f) QFUZZ_CHECK(same(rec[f], kUntouched));
            continue;
        }
        // Ids are whole, lie within 1..QARNEVOL_WARN_IDS and never decrease from one record to the
        // next.
        QFUZZ_CHECK(whole(rec[0]) && within(rec[0], 1.0, QARNEVOL_WARN_IDS) && rec[0] >= lastId);
        lastId = rec[0];
        // -1 stands for no sample; otherwise the field is a valid sample index. The node field
        // below follows the same rule within 0..8.
        QFUZZ_CHECK(rec[1] == -1.0 || (whole(rec[1]) && within(rec[1], 0.0, a.n - 1.0)));
        QFUZZ_CHECK(rec[2] == -1.0 || (whole(rec[2]) && within(rec[2], 0.0, 8.0)));
        // Flags are -2, -1, or 0..3, using the bit layout that check_file's fillSentence decodes.
        QFUZZ_CHECK(rec[3] == -2.0 || rec[3] == -1.0 || (whole(rec[3]) && within(rec[3], 0.0, 3.0)));
        // The near-limit warning may appear only when a limit was given.
        QFUZZ_CHECK(a.limitGiven || rec[0] != QARNEVOL_WARN_NEAR_LIMIT);
        unjudged = unjudged || unjudgedId(rec[0]);
    }
    const double verdict = figures[QARNEVOL_FIG_VERDICT];
    // With no limit the verdict is 0; with a limit it is 1..3.
    QFUZZ_CHECK(a.limitGiven ? within(verdict, 1.0, 3.0) : verdict == 0.0);
    if (a.limitGiven && unjudged) QFUZZ_CHECK(verdict == QARNEVOL_VERDICT_NOT_JUDGED);
    const double outliers = figures[QARNEVOL_FIG_OUTLIERS];
    QFUZZ_CHECK(whole(outliers) && within(outliers, 0.0, a.n));

    // The same bits under the host's environment, on a fresh workspace.
    Fenced hostFigures(QARNEVOL_CHECK_FIGURES);
    // Fresh figures and records for the host run; the workspace is reused, so its earlier contents
    // must not change the results.
    Fenced hostRecords(records.size());
    int hostRc = 1;
    underHost(host, [&] { hostRc = call(hostFigures, hostRecords); });
    // The first call succeeded, so the same arguments under the host's environment must succeed
    // too.
    QFUZZ_CHECK(hostRc == 0);
    for (std::size_t i = 0; i < figures.size(); ++i) QFUZZ_CHECK(same(hostFigures[i], figures[i]));
    for (std::size_t i = 0; i < records.size(); ++i) QFUZZ_CHECK(same(hostRecords[i], records[i]));

    // The noise alone is the check's.
    Fenced noise(2);
    // The noise export is sealed the same way; its two outputs go into a separate two-element
    // array.
    noise.seal();
    const int noiseRc = QARNEVOL_CheckNoise(a.kind, arrayOrNull(samples), a.n, a.supply,
                                            arrayOrNull(positions), a.positionCount, a.mode360,
                                            workspace.data(), a.workspaceSize, noise.data());
    noise.unseal();
    // noise[0] must match the percent figure and noise[1] the absolute figure, bit for bit.
    QFUZZ_CHECK(noiseRc == 0 && same(noise[0], figures[QARNEVOL_FIG_NOISE_PERCENT]) &&
                same(noise[1], figures[QARNEVOL_FIG_NOISE]));
    return 0;
}
