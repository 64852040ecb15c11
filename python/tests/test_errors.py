"""CalibrationError: the library's code, and a message that names what was wrong."""

import math
import re

import numpy as np
import pytest
from conftest import sensor

import qarnevol as q

RAMP_V = 5.0 * (0.05 + 0.9 * sensor(n=40))  # a valid analog measurement at 5 V


def with_sample(base, index, value):
    data = np.array(base, dtype=float)
    data[index] = value
    return data


CASES = [
    # (call, code, index, message pattern)
    (lambda: q.calibrate_analog(with_sample(RAMP_V, 17, 0.21), 5.0), -8, 17,
     r"^sample 17 is 0\.21 V, below 5 % of the 5 V supply \(0\.25 V\)$"),
    (lambda: q.calibrate_analog(with_sample(RAMP_V, 3, 4.7501), 5.0), -9, 3,
     r"^sample 3 is 4\.7501 V, above 95 % of the 5 V supply \(4\.75 V\)$"),
    # index order decides, and within a sample -1 comes before -8
    (lambda: q.calibrate_analog([4.8, -1.0, 1.0], 5.0), -9, 0, r"^sample 0 is 4\.8 V"),
    (lambda: q.calibrate_analog([1.0, -0.1, 0.1], 5.0), -1, 1, r"sample 1 is -0\.1 V, below 0 V"),
    (lambda: q.calibrate_analog(with_sample(RAMP_V, 5, math.nan), 5.0), -1, 5,
     r"^sample 5 is NaN$"),
    (lambda: q.calibrate_analog(RAMP_V, 0.0), -1, None, r"supply voltage 0 V is not above 0"),
    (lambda: q.calibrate_analog(RAMP_V, math.nan), -1, None, r"supply voltage NaN"),
    (lambda: q.calibrate_pwm(with_sample(np.linspace(10, 90, 20), 4, 100.5)), -1, 4,
     r"sample 4 is 100\.5 %, outside 0\.\.100 %"),
    # passes the PWM front end as raw code -2185, fails in the driver
    (lambda: q.calibrate_pwm(with_sample(np.linspace(10, 90, 20), 7, 2.0)), -1, 7,
     r"sample 7 is 2 %, raw code -2185, outside the raw range"),
    (lambda: q.calibrate_pwm(with_sample(np.linspace(10, 90, 20), 0, 2.0)), -1, 0,
     r"sample 0 is 2 %, raw code -2185 at the start of the travel"),
    (lambda: q.calibrate_pwm(with_sample(np.linspace(10, 90, 20), 0, 2.0), reverse=True), -1,
     0, r"at the end of the travel"),
    (lambda: q.calibrate_sent([0.0, 4095.5]), -1, 1, r"sample 1 is 4095\.5, outside 0\.\.4095"),
    (lambda: q.calibrate([700.0, 1.0, 700.0]), -7, None,
     r"first and the last sample are equal \(raw code 700\)"),
    (lambda: q.calibrate([0.0, 65535.0], mode360=True), -2, None, r"whole turn"),
    (lambda: q.calibrate([30000.0, 0.0, 20000.0], low=30000, high=30000), -3, None,
     r"no valid offset code"),
    (lambda: q.calibrate(np.linspace(0, 16383, 50), low=0, high=65535), -2, None,
     r"slope 4\.000183117 gives gain code 4096, .* below 4 in magnitude"),
    (lambda: q.calibrate([0.0, 30000.0], low=43000.5), -1, None,
     r"low output level 43000\.5 is outside 0\.\.43000"),
    (lambda: q.calibrate([0.0, 30000.0], high=21999), -1, None,
     r"high output level 21999 is outside 22000\.\.65535"),
    (lambda: q.calibrate(with_sample(np.linspace(0, 60000, 30), 12, 65536.0), low=0,
                         high=65535), -1, 12, r"sample 12 is 65536, outside the raw range"),
    # the clamp stage: 41943 needs 64 low clamp steps, after every other stage passed
    (lambda: q.calibrate(np.linspace(1000, 60000, 30), output_type=1, low=41943, high=62000),
     -1, None, r"needs more than 63 clamp steps of 0\.9 % above 5 %"),
    (lambda: q.calibrate(np.linspace(1000, 60000, 30), output_type=2, low=3000, high=23592),
     -1, None, r"needs more than 63 clamp steps of 0\.9 % below 95 %"),
    (lambda: q.calibrate(np.linspace(1000, 60000, 30), output_type=1, low=40000, high=30000),
     -1, None, r"not below the high output .* out of order"),
    (lambda: q.clamps(4.99, 50), -1, None, r"below the 5 % clamp limit"),
    (lambda: q.clamps(10, 95.01), -1, None, r"above the 95 % clamp limit"),
    (lambda: q.simulate([0, 1, 2], 16383.5, 1024), -1, None, r"offset code 16383\.5"),
    (lambda: q.simulate([0, 1, 2], 0, -1), -1, None, r"gain code -1 is outside 0\.\.8191"),
    (lambda: q.simulate([0, 1, 2], 0, 0, [0] * 8 + [255.5]), -1, None,
     r"linearization code 255\.5 of node 8"),
    (lambda: q.simulate([0, 1, 2, 65536, 4], 9216, 1024), -1, 3, r"sample 3 is 65536"),
    (lambda: q.correction([0, 70000, 3], 0, 65535), -1, 1, r"pos0\[1\] is 70000"),
]


@pytest.mark.parametrize("call,code,index,pattern", CASES)
def test_error_code_index_and_message(call, code, index, pattern):
    with pytest.raises(q.CalibrationError) as info:
        call()
    err = info.value
    assert (err.code, err.index) == (code, index)
    assert err.meaning == q.MEANINGS[code]
    assert str(err) == err.detail
    assert re.search(pattern, str(err)), str(err)
