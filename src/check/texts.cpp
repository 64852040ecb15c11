// The words that go with the numbers: each warning's name and sentence template,
// and each result code's meaning. The templates' {sample}, {node}, {flags} and
// {figure} are filled from a warning record by the host.
#include "check/check.h"

namespace qarnevol {
namespace check {

namespace {
// Pairs one warning's short name with its sentence; both members point at string literals, so the
// pointers handed out below stay valid for the whole run of the program.
struct Text {
    // The identifier form of the warning, lower case with underscores, as returned by warningName.
    const char *name;
    // The template the host fills from a warning record; it is returned as it stands, placeholders
    // unreplaced.
    const char *sentence;
};

// Indexed by warning id minus one, since ids start at 1: the entries' order is the id numbering,
// so inserting or moving an entry shifts every later id and the host's reading of warning records
// with it.
constexpr Text kWarnings[QARNEVOL_WARN_IDS] = {
    {"too_few_samples",
     "too few samples for this output range: the linearization needs at least {figure} "
     "equally spaced samples (two per 8192-code segment) to see the sensor between its "
     "nodes; measure more positions"},
    {"wraps_without_mode360",
     "the raw code jumps by {figure} codes at sample {sample}, more than half a turn: a "
     "sweep that wraps past 0 needs 360-degree mode"},
    {"zero_gain",
     "the gain code is {figure}, a slope of 0: the output does not follow the angle at all; "
     "the output levels are too close together for this travel"},
    {"flat_output",
     "the simulated output before linearization stays at one value over {figure} % of the "
     "travel instead of following the ideal line: the flags given do not fit this sweep; "
     "flags that fit it: {flags}"},
    {"direction_mismatch",
     "the simulated output before linearization does not follow the ideal line's direction "
     "(it changes {figure} codes per code of the line): the flags given do not fit this "
     "sweep; flags that fit it: {flags}"},
    {"output_saturated",
     "the simulated output is held at 0 or 65535 over {figure} % of the travel where the "
     "ideal line is not: outside 360-degree mode the IC clips there; check the sweep, the "
     "flags and the levels"},
    {"linearization_saturated",
     "the linearization value of node {node} is at its limit of 127: the sensor's error "
     "there is more than the IC can correct (4064 codes)"},
    {"still_at_start",
     "the sensor barely moved over the first {figure} % of the travel: the linearization "
     "cannot straighten a stretch where the output stands still; sweep only where the "
     "sensor moves, or record where each sample was taken"},
    {"still_at_end",
     "the sensor barely moved over the last {figure} % of the travel: the linearization "
     "cannot straighten a stretch where the output stands still; sweep only where the "
     "sensor moves, or record where each sample was taken"},
    {"outlier_at_end",
     "sample {sample} lies {figure} codes off the curve through its neighbours; the offset "
     "and slope rest on the end samples, so they fit a glitch, not the sensor: measure again"},
    {"outlier_at_node",
     "sample {sample} lies {figure} codes off the curve through its neighbours; the code of "
     "node {node} rests on it, so that code fits a glitch, not the sensor: measure again"},
    {"outlier_sample",
     "sample {sample} lies {figure} codes off the curve through its neighbours: a glitch in "
     "the measurement, left out of the predicted error"},
    {"near_limit",
     "the predicted error after linearization is within its uncertainty of {figure} % of "
     "full scale of the limit: the measurement's noise leaves it undecided; less noise or "
     "more samples would decide it"},
};
}  // namespace

// Any id below 1 or past the table gives nullptr rather than reading outside the array; for
// example id 1 gives "too_few_samples" and id 0 gives nullptr.
const char *warningName(int id) {
    return id >= 1 && id <= QARNEVOL_WARN_IDS ? kWarnings[id - 1].name : nullptr;
}

// The same bounds as warningName, so an id has a template exactly when it has a name.
const char *warningTemplate(int id) {
    return id >= 1 && id <= QARNEVOL_WARN_IDS ? kWarnings[id - 1].sentence : nullptr;
}

// Covers the shared result codes and the check's own workspace and positions codes; a code not
// listed falls to the default and gives nullptr, which QARNEVOL_CheckText turns into -1.
const char *resultMeaning(int code) {
    switch (code) {
    case QARNEVOL_OK: return "success";
    case QARNEVOL_ERR_RANGE: return "an argument, sample or code out of range, or NaN";
    case QARNEVOL_ERR_GAIN: return "no valid slope or gain code";
    case QARNEVOL_ERR_OFFSET: return "no valid offset code";
    case QARNEVOL_ERR_LINEARIZATION: return "a linearization code would leave 0..255";
    case QARNEVOL_ERR_NO_SPAN: return "first and last sample equal: the travel has no span";
    case QARNEVOL_ERR_BELOW_5PCT: return "an analog sample below 5 % of the supply voltage";
    case QARNEVOL_ERR_ABOVE_95PCT: return "an analog sample above 95 % of the supply voltage";
    case QARNEVOL_CHECK_ERR_WORKSPACE: return "the workspace is too small for the samples";
    case QARNEVOL_CHECK_ERR_POSITIONS:
        return "the positions end where they start or do not run one way";
    default: return nullptr;
    }
}

}  // namespace check
}  // namespace qarnevol
