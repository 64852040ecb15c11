// The nine result locations of a calibration in one bundle, preset to the
// sentinel so that a location the call did not write stays recognisable.
#ifndef QARNEVOL_TEST_SUPPORT_RESULTS_H
#define QARNEVOL_TEST_SUPPORT_RESULTS_H

#include <vector>

#include "support/values.h"

namespace qtest {

struct Results {
    double angle = kUntouched, code = kUntouched, slope = kUntouched, gain = kUntouched;
    double values[9] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                        kUntouched, kUntouched, kUntouched, kUntouched};
    double codes[9] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                       kUntouched, kUntouched, kUntouched, kUntouched};
    double clampLow = kUntouched, clampHigh = kUntouched, clampCode = kUntouched;

    // The 25 values in the order of the export's parameters.
    std::vector<double> cells() const {
        std::vector<double> v = {angle, code, slope, gain};
        v.insert(v.end(), values, values + 9);
        v.insert(v.end(), codes, codes + 9);
        v.insert(v.end(), {clampLow, clampHigh, clampCode});
        return v;
    }
};

}  // namespace qtest

// The nine pointers, as the calibration exports take them.
#define QTEST_RESULTS(r)                                                                   \
    &(r).angle, &(r).code, &(r).slope, &(r).gain, (r).values, (r).codes, &(r).clampLow, \
        &(r).clampHigh, &(r).clampCode

#endif
