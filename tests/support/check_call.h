// A check's whole argument list as one value, and its three exports called with
// every output location preset to the sentinel and fenced by guards, so that a
// test states only how its arguments differ and sees everything a call wrote.
// The calibration that gives the codes is made here too, as a host makes it.
#ifndef QARNEVOL_TEST_SUPPORT_CHECK_CALL_H
#define QARNEVOL_TEST_SUPPORT_CHECK_CALL_H

#include <array>
#include <cstddef>
#include <vector>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "support/results.h"
#include "support/values.h"

namespace qtest {

// `n` doubles of kUntouched followed by guards; a call given data() may write
// the n, never the guards.
struct Buffer {
    static constexpr std::size_t kGuards = 4;
    std::vector<double> cells;
    std::size_t n;
    Buffer() : Buffer(0) {}
    explicit Buffer(std::size_t size) : cells(size + kGuards, kUntouched), n(size) {}
    double *data() { return cells.data(); }
    double operator[](std::size_t i) const { return cells[i]; }
    bool untouched() const {
        for (double v : cells)
            if (!same(v, kUntouched)) return false;
        return true;
    }
    bool guarded() const {
        for (std::size_t i = n; i < cells.size(); ++i)
            if (!same(cells[i], kUntouched)) return false;
        return true;
    }
    // Written at every one of the first `count` cells.
    bool written(std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i)
            if (same(cells[i], kUntouched)) return false;
        return true;
    }
};

struct CheckArgs {
    int kind = QARNEVOL_INPUT_RAW;
    std::vector<double> samples;
    int count = 0;
    double supply = 5.0;
    std::vector<double> positions;
    int positionCount = 0;
    double reverse = 0, invert = 0, low = 3641, high = 61894, mode360 = 0;
    double offset = 0, gain = 0;
    std::array<double, QARNEVOL_NODES> lin{};
    int limitGiven = 1;
    double maxError = 0.5;
    int workspaceSize = 0;
    int warningCapacity = 16;
    int pointsCapacity = 0;

    void setSamples(std::vector<double> s) {
        samples = std::move(s);
        count = static_cast<int>(samples.size());
        workspaceSize = QARNEVOL_CHECK_WORKSPACE(count);
        pointsCapacity = QARNEVOL_CHECK_POINTS(count);
    }
    void setPositions(std::vector<double> p) {
        positions = std::move(p);
        positionCount = static_cast<int>(positions.size());
    }
    // The codes of a calibration of these samples with these settings, by the front
    // end of their kind (raw codes as SENT, which has no clamp stage): rc 0 or the
    // calibration's code.
    int calibrate() {
        Results r;
        const double *s = samples.data();
        const int rc =
            kind == QARNEVOL_INPUT_ANALOG
                ? QARNEVOL_OneStepCalibration_Analog(s, count, supply, reverse, invert, low,
                                                     high, mode360, QTEST_RESULTS(r))
            : kind == QARNEVOL_INPUT_PWM
                ? QARNEVOL_OneStepCalibration_PWM(s, count, reverse, invert, low, high,
                                                  mode360, QTEST_RESULTS(r))
            : kind == QARNEVOL_INPUT_SENT
                ? QARNEVOL_OneStepCalibration_SENT(s, count, reverse, invert, low, high,
                                                   mode360, QTEST_RESULTS(r))
                : QARNEVOL_OneStepCalibration(3, s, count, reverse, invert, low, high, mode360,
                                              QTEST_RESULTS(r));
        offset = r.code;
        gain = r.gain;
        for (int k = 0; k < QARNEVOL_NODES; ++k) lin[static_cast<std::size_t>(k)] = r.codes[k];
        return rc;
    }
};

struct CheckOut {
    int rc = 1;  // no export returns 1
    Buffer figures, warnings, workspace;
    // Records as written, up to the capacity.
    double field(int record, int f) const {
        return warnings[static_cast<std::size_t>(record * QARNEVOL_WARNING_FIELDS + f)];
    }
    int found() const { return static_cast<int>(figures[QARNEVOL_FIG_WARNINGS]); }
    double verdict() const { return figures[QARNEVOL_FIG_VERDICT]; }
};

inline std::size_t atLeast0(int v) { return v > 0 ? static_cast<std::size_t>(v) : 0u; }

inline CheckOut runCheck(const CheckArgs &a) {
    CheckOut o{1, Buffer(QARNEVOL_CHECK_FIGURES),
               Buffer(atLeast0(a.warningCapacity) * QARNEVOL_WARNING_FIELDS),
               Buffer(atLeast0(a.workspaceSize))};
    o.rc = QARNEVOL_Check(a.kind, a.samples.data(), a.count, a.supply, a.positions.data(),
                          a.positionCount, a.reverse, a.invert, a.low, a.high, a.mode360,
                          a.offset, a.gain, a.lin.data(), a.limitGiven, a.maxError,
                          o.workspace.data(), a.workspaceSize, o.figures.data(),
                          o.warnings.data(), a.warningCapacity);
    return o;
}

struct PointsOut {
    int rc = 1;
    Buffer travel, input, ideal, pos0, pos1, workspace;
    bool untouched() const {
        return travel.untouched() && input.untouched() && ideal.untouched() &&
               pos0.untouched() && pos1.untouched() && workspace.untouched();
    }
};

inline PointsOut runPoints(const CheckArgs &a) {
    const std::size_t c = atLeast0(a.pointsCapacity);
    PointsOut o{1, Buffer(c), Buffer(c), Buffer(c), Buffer(c), Buffer(c),
                Buffer(atLeast0(a.workspaceSize))};
    o.rc = QARNEVOL_CheckPoints(a.kind, a.samples.data(), a.count, a.supply, a.positions.data(),
                                a.positionCount, a.reverse, a.invert, a.low, a.high, a.mode360,
                                a.offset, a.gain, a.lin.data(), o.workspace.data(),
                                a.workspaceSize, o.travel.data(), o.input.data(),
                                o.ideal.data(), o.pos0.data(), o.pos1.data(),
                                a.pointsCapacity);
    return o;
}

struct NoiseOut {
    int rc = 1;
    Buffer noise, workspace;
};

inline NoiseOut runNoise(const CheckArgs &a) {
    NoiseOut o{1, Buffer(2), Buffer(atLeast0(a.workspaceSize))};
    o.rc = QARNEVOL_CheckNoise(a.kind, a.samples.data(), a.count, a.supply, a.positions.data(),
                               a.positionCount, a.mode360, o.workspace.data(), a.workspaceSize,
                               o.noise.data());
    return o;
}

}  // namespace qtest

#endif
