"""CalibrationError: the library's code, and a message that names what was wrong."""

import math
import pickle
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


# --- the table of the library's tests, against the library ------------------

RAMP = np.linspace(1000.0, 60000.0, 30)
PWM = np.linspace(10.0, 90.0, 30)
SENT = np.linspace(100.0, 4000.0, 30)
T = q.errors.TESTS


def outward(v, side):
    return math.nextafter(v, -math.inf if side == "lo" else math.inf)


def raw_run(v, at):
    # 360-degree mode keeps every offset code valid, so only the tested value can fail.
    return q.calibrate(with_sample(RAMP, at, v), low=1000, high=60000, mode360=True)


# (row of TESTS, which bound, the bound's value, a call with the value in place,
#  the index a failure names, what the call gives just inside: 0 or the next test's
#  code and message)
BOUNDS = [
    (T["output_low"], "lo", T["output_low"].lo,
     lambda v: q.calibrate(RAMP, low=v, high=60000, mode360=True), None, 0, None),
    (T["output_low"], "hi", T["output_low"].hi,
     lambda v: q.calibrate(RAMP, low=v, high=60000, mode360=True), None, 0, None),
    (T["output_high"], "lo", T["output_high"].lo,
     lambda v: q.calibrate(RAMP, low=1000, high=v, mode360=True), None, 0, None),
    (T["output_high"], "hi", T["output_high"].hi,
     lambda v: q.calibrate(RAMP, low=1000, high=v, mode360=True), None, 0, None),
    (T["raw"], "lo", T["raw"].lo, lambda v: raw_run(v, 0), 0, 0, None),
    (T["raw"], "hi", T["raw"].hi, lambda v: raw_run(v, 29), 29, 0, None),
    (T["raw"], "lo", T["raw"].lo, lambda v: raw_run(v, 12), 12, 0, None),
    (T["raw"], "hi", T["raw"].hi, lambda v: raw_run(v, 12), 12, 0, None),
    (T["offset_code"], "lo", T["offset_code"].lo, lambda v: q.simulate(RAMP, v, 1024), None,
     0, None),
    (T["offset_code"], "hi", T["offset_code"].hi, lambda v: q.simulate(RAMP, v, 1024), None,
     0, None),
    (T["gain_code"], "lo", T["gain_code"].lo, lambda v: q.simulate(RAMP, 9216, v), None, 0,
     None),
    (T["gain_code"], "hi", T["gain_code"].hi, lambda v: q.simulate(RAMP, 9216, v), None, 0,
     None),
    (T["linearization_code"], "lo", T["linearization_code"].lo,
     lambda v: q.simulate(RAMP, 9216, 1024, [0] * 8 + [v]), None, 0, None),
    (T["linearization_code"], "hi", T["linearization_code"].hi,
     lambda v: q.simulate(RAMP, 9216, 1024, [0] * 8 + [v]), None, 0, None),
    # a sample of 0 V passes the test of its sign and fails the next: below 5 %
    (T["analog"][0], "lo", T["analog"][0].lo,
     lambda v: q.calibrate_analog(with_sample(RAMP_V, 7, v), 5.0), 7, -8, r"below 5 %"),
    (T["analog"][1], "lo", 5.0 * T["analog"][1].lo,
     lambda v: q.calibrate_analog(with_sample(RAMP_V, 7, v), 5.0), 7, 0, None),
    (T["analog"][1], "hi", 5.0 * T["analog"][1].hi,
     lambda v: q.calibrate_analog(with_sample(RAMP_V, 7, v), 5.0), 7, 0, None),
    # 0 % and 100 % pass the PWM front end and convert to raw codes off the scale
    (T["pwm"][0], "lo", T["pwm"][0].lo, lambda v: q.calibrate_pwm(with_sample(PWM, 5, v)), 5,
     -1, r"raw code -3641, outside the raw range"),
    (T["pwm"][0], "hi", T["pwm"][0].hi, lambda v: q.calibrate_pwm(with_sample(PWM, 5, v)), 5,
     -1, r"raw code 69176, outside the raw range"),
    (T["sent"][0], "lo", T["sent"][0].lo, lambda v: q.calibrate_sent(with_sample(SENT, 5, v)),
     5, 0, None),
    (T["sent"][0], "hi", T["sent"][0].hi, lambda v: q.calibrate_sent(with_sample(SENT, 5, v)),
     5, 0, None),
    (T["clamp_percent"], "lo", T["clamp_percent"].lo, lambda v: q.clamps(v, 50.0), None, 0,
     None),
    (T["clamp_percent"], "hi", T["clamp_percent"].hi, lambda v: q.clamps(10.0, v), None, 0,
     None),
]


@pytest.mark.parametrize("bound,side,value,call,index,inside_code,inside_pattern", BOUNDS,
                         ids=[f"{b[1]}={b[2]:g}@{b[4]}" for b in BOUNDS])
def test_each_bound_of_the_table_is_the_librarys(bound, side, value, call, index,
                                                 inside_code, inside_pattern):
    outside = outward(value, side)
    with pytest.raises(q.CalibrationError) as info:
        call(outside)
    err = info.value
    assert err.code == (bound.below if side == "lo" else bound.above)
    assert err.index == index
    # the message names the value the library rejected
    assert q.errors.fmt(outside) in str(err), str(err)

    if inside_code == 0:
        call(value)
        return
    with pytest.raises(q.CalibrationError) as info:
        call(value)
    assert info.value.code == inside_code
    assert re.search(inside_pattern, str(info.value)), str(info.value)


def test_clamp_steps_bound_is_the_librarys():
    steps, step = q.errors.MAX_CLAMP_STEPS, q.errors.CLAMP_STEP
    q.clamps(5.0 + steps * step, 95.0)
    q.clamps(5.0, 95.0 - steps * step)
    for low, high in ((5.0 + (steps + 1) * step, 95.0), (5.0, 95.0 - (steps + 1) * step)):
        with pytest.raises(q.CalibrationError, match=f"more than {steps} clamp steps") as info:
            q.clamps(low, high)
        assert info.value.code == -1


def test_calibration_error_survives_pickling():
    err = q.CalibrationError(-8, "sample 17 is 0.21 V, below 5 % of the 5 V supply", 17)
    back = pickle.loads(pickle.dumps(err))
    assert type(back) is q.CalibrationError
    assert (back.code, back.index, back.meaning, str(back)) == \
        (-8, 17, q.MEANINGS[-8], "sample 17 is 0.21 V, below 5 % of the 5 V supply")
    plain = pickle.loads(pickle.dumps(q.CalibrationError(-2)))
    assert (plain.code, plain.index, str(plain)) == (-2, None, q.MEANINGS[-2])


def test_meanings_are_the_check_librarys_texts():
    # The check library holds each result code's meaning (of either library); the
    # command prints this copy before any library is loaded, so it must say the same.
    import ctypes

    from qarnevol import _native
    text = _native.check_library()["CheckText"]
    buffer = ctypes.create_string_buffer(512)
    for code in range(-16, 2):
        n = text(2, code, buffer, len(buffer))
        if code in q.MEANINGS:
            assert buffer.value.decode() == q.MEANINGS[code], code
        else:   # the check library's own codes lie beyond the calibration library's
            assert n == -1 or code < min(q.MEANINGS), code
