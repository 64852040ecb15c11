// The check library's C boundary: each function guards the floating-point
// environment, tests every argument before it writes anything, and forwards to
// the check's core.
#include <cstdint>
#include <cstring>

#include "QARNEVOL_Check.h"
#include "check/check.h"
#include "interface/fpenv.h"

using qarnevol::FpEnvGuard;
namespace check = qarnevol::check;

namespace {

// Tested while the count is still an int, so a negative count is refused before any cast to
// unsigned could turn it into a huge sample count.
bool countOk(int n) {
    return n >= qarnevol::kMinSamples && n <= QARNEVOL_CHECK_MAX_SAMPLES;
}

// The input, or nullopt-like false when a count or the positions' count is wrong.
bool makeInput(int inputKind, const double *samples, int sampleCount, double supplyVoltage,
               const double *positions, int positionCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh, double mode360,
               double offsetCode, double gainCode, const double *linearizationCodes,
               check::Input &in) {
    if (!countOk(sampleCount)) return false;
    // A position count of 0 means no positions, passed on as nullptr; any other count must equal
    // the sample count.
    if (positionCount != 0 && positionCount != sampleCount) return false;
    in = check::Input{inputKind, samples, static_cast<std::uint32_t>(sampleCount), supplyVoltage,
                      positionCount != 0 ? positions : nullptr,
                      qarnevol::Settings{reverseSamples, invertOutput, outputLow, outputHigh,
                                         mode360},
                      offsetCode, gainCode, linearizationCodes};
    in = check::withScale(in);
    return true;
}

// Splits the workspace into six consecutive blocks of n doubles, so for n = 10 they start at 0,
// 10, 20, 30, 40 and 50; every caller runs validate on the workspace size first, so carve itself
// tests no size.
check::Work carve(const check::Input &in, double *workspace) {
    const std::uint32_t n = in.n;
    check::Work w{workspace, workspace + n, workspace + 2u * n, workspace + 3u * n,
                  workspace + 4u * n, workspace + 5u * n};
    // Fills the first block with each sample's travel before anything else runs, since later steps
    // such as Points::travel interpolate between these values.
    for (std::uint32_t i = 0; i < n; ++i) w.u[i] = check::travelAt(in, i);
    return w;
}

}  // namespace

extern "C" {

QARNEVOL_API double QARNEVOL_CALL QARNEVOL_CheckGetVersion(void) { return QARNEVOL_VERSION; }

QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Check(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360, double offsetCode, double gainCode, const double *linearizationCodes,
    int limitGiven, double maxError, double *workspace, int workspaceSize,
    double *figures, double *warnings, int warningCapacity) {
    // Declared first so that it spans every later step and every early return of this call.
    FpEnvGuard guard;
    check::Input in;
    if (!makeInput(inputKind, samples, sampleCount, supplyVoltage, positions, positionCount,
                   reverseSamples, invertOutput, outputLow, outputHigh, mode360, offsetCode,
                   gainCode, linearizationCodes, in))
        return QARNEVOL_ERR_RANGE;
    // A capacity of 0 is accepted; only a negative one is refused.
    if (warningCapacity < 0) return QARNEVOL_ERR_RANGE;
    // Tested only when a limit is given; the negated form also refuses NaN, which fails both
    // comparisons, and infinity.
    if (limitGiven && !(maxError >= 0.0 && maxError < HUGE_VAL)) return QARNEVOL_ERR_RANGE;
    const int rc = check::validate(in, workspaceSize);
    if (rc != QARNEVOL_OK) return rc;
    // All arguments have passed by here, so the first writes into warnings, figures and the
    // workspace come after this point.
    check::Findings found(warnings, warningCapacity);
    return check::run(in, carve(in, workspace), limitGiven, maxError, figures, found);
}

QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckPoints(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360, double offsetCode, double gainCode, const double *linearizationCodes,
    double *workspace, int workspaceSize, double *travel, double *input, double *ideal,
    double *pos0, double *pos1, int capacity) {
    FpEnvGuard guard;
    check::Input in;
    if (!makeInput(inputKind, samples, sampleCount, supplyVoltage, positions, positionCount,
                   reverseSamples, invertOutput, outputLow, outputHigh, mode360, offsetCode,
                   gainCode, linearizationCodes, in))
        return QARNEVOL_ERR_RANGE;
    // The capacity must cover every evaluated point for this sample count, and it is tested before
    // validate so that a short capacity is reported as a range error.
    if (capacity < QARNEVOL_CHECK_POINTS(sampleCount)) return QARNEVOL_ERR_RANGE;
    const int rc = check::validate(in, workspaceSize);
    if (rc != QARNEVOL_OK) return rc;
    return check::points(in, carve(in, workspace), travel, input, ideal, pos0, pos1);
}

QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckNoise(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double mode360, double *workspace, int workspaceSize, double *noise) {
    FpEnvGuard guard;
    // Levels and codes that every test passes: the noise depends on neither.
    static const double kNoCodes[qarnevol::kNodes] = {};
    check::Input in;
    // No reversal, no inversion, the widest output levels and zero codes, so only the samples,
    // positions, supply and mode can fail the tests.
    if (!makeInput(inputKind, samples, sampleCount, supplyVoltage, positions, positionCount,
                   0.0, 0.0, qarnevol::kOutputLowMin, qarnevol::kOutputHighMax, mode360, 0.0,
                   0.0, kNoCodes, in))
        return QARNEVOL_ERR_RANGE;
    const int rc = check::validate(in, workspaceSize);
    if (rc != QARNEVOL_OK) return rc;
    check::noise(in, carve(in, workspace), noise);
    return QARNEVOL_OK;
}

// Like snprintf, it returns the text's full length whatever the capacity, so a call with capacity
// 0 writes nothing and gives the size to allocate; "success" with capacity 4 writes "suc" and
// returns 7.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckText(int what, int id, char *buffer,
                                                  int capacity) {
    // For what == 3 the id is first checked through warningName, so unjudged only ever receives an
    // id that is in the table.
    const char *text = what == 0   ? check::warningName(id)
                       : what == 1 ? check::warningTemplate(id)
                       : what == 2 ? check::resultMeaning(id)
                       : what == 3 && check::warningName(id) != nullptr
                           ? (check::unjudged(id) ? "no verdict" : "judged")
                           : nullptr;
    // An unknown selector or id, or a negative capacity, returns -1 and leaves the buffer
    // untouched.
    if (text == nullptr || capacity < 0) return -1;
    const std::size_t length = std::strlen(text);
    if (capacity > 0) {
        // One byte of the capacity is kept for the terminator, so the copy is cut to capacity
        // minus one characters.
        const std::size_t room = static_cast<std::size_t>(capacity) - 1u;
        const std::size_t copied = length < room ? length : room;
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(length);
}

}  // extern "C"
