// The simulation and correction stages in parts, for the driver: its pos0 series
// is its own, so it may test every sample before it reports instead of stopping
// at the first out of range, and it knows that series to be in range when it
// hands it to the correction.
#ifndef QARNEVOL_CALIBRATION_PIPELINE_H
#define QARNEVOL_CALIBRATION_PIPELINE_H

#include <cstdint>

#include "internal/numeric.h"

namespace qarnevol {

// The codes of one simulation call, decoded once.
struct Simulation {
    bool wrap;           // 360-degree mode
    bool ascending;      // the first sample is the low end (end fix-ups only)
    bool belowHalfTurn;  // |decoded offset angle| < 180 (outside 360-degree mode)
    bool zeroAll;        // at 180 degrees or more, bit 13 agrees with the gain sign
    bool mirror;         // negative gain code in 360-degree mode
    double gainFactor;   // signed, as decoded
    double wrapScale;    // |gainFactor| when mirrored, else gainFactor
    double offsetCounts;
    // Correction at the start of segment m + 1 and its slope per code; index 8 is
    // the region beyond node 8, where both are zero.
    double segBase[kNodes];
    double segSlope[kNodes];
};

// Tests the offset, gain and linearization codes (not the count) and decodes them:
// 0, or -1.
int setUpSimulation(double mode360, double reverseSamples, double invertOutput,
                    const double *linearizationCodes, double offsetCode, double gainCode,
                    Simulation &sim);

// pos0 of every sample, n of them (2..5000). -1 when any sample is out of range,
// and pos0 then holds nothing of use; the exported simulation stops at the first
// such sample instead, which only matters to a caller that sees the series.
int simulatePos0(const Simulation &sim, const double *samples, std::uint32_t n, double *pos0);

// The nearest sample of each node k (at k x 8192) on the ideal line from outputLow
// to outputHigh over n samples (n >= 2): the lowest index among those whose ideal
// output is nearest to the node, exactly as a scan over every sample finds it.
void nearestSamples(std::uint32_t n, bool ascending, double outputLow, double outputHigh,
                    std::uint32_t nearest[kNodes]);

// The correction of a pos0 series already known to lie in 0..65535, with count,
// outputLow and outputHigh already tested: 0 or -4.
int correctValidPos0(const double *pos0, std::uint32_t n, bool ascending, double outputLow,
                     double outputHigh, double *linearizationValues,
                     double *linearizationCodes);

}  // namespace qarnevol

#endif
