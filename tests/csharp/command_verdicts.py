"""The C# host's verdicts and figures against the qarnevol command's.

    command_verdicts.py JUDGE_OUTPUT FILE=JSON ...

JUDGE_OUTPUT is Judge.exe's output; each JSON is `qarnevol calibrate FILE ...
--max-error LIMIT --json` of the same sweep at Judge.exe's limit. The command judges a sweep
whose angle column is equally spaced as equally spaced samples: Judge.exe's check without
positions is compared. Every figure must be the command's to the bit (JSON
numbers are written to round trip), the codes equal, the warnings the same
names and the verdict the same word. Prints one line per sweep and a total
"command: N passed, N failed".
"""
import json
import struct
import sys

VERDICTS = {0: None, 1: "pass", 2: "fail", 3: "not judged"}


def double(word):
    return struct.unpack("<d", struct.pack("<Q", int(word, 16)))[0]


def main(argv):
    lines = {}
    for line in open(argv[1]):
        file, what, *rest = line.split(" ", 2)
        lines.setdefault((file, what), []).append(rest[0].rstrip("\n") if rest else "")
    passed = failed = 0
    for pair in argv[2:]:
        file, path = pair.split("=", 1)
        got = json.load(open(path))
        rc, *codes = lines[(file, "calibrate")][0].split()
        first = int(double(lines[(file, "check-positions")][0].split()[11]))
        rc2, *figures = lines[(file, "check-spaced")][0].split()
        figures = [double(w) for w in figures]
        # The warnings of the check with positions come first.
        names = [w for w in lines.get((file, "warning"), [])][first:first + int(figures[10])]
        want = {
            "offset_code": (double(codes[0]), got["offset_code"]),
            "gain_code": (double(codes[1]), got["gain_code"]),
            "linearization_codes": ([double(w) for w in codes[2:]], got["linearization_codes"]),
            "error_before": (figures[0:3], [got["error_before"][k] for k in
                                            ("max_percent", "rms_percent", "max_at_travel_percent")]),
            "error_after": (figures[3:6], [got["error_after"][k] for k in
                                           ("max_percent", "rms_percent", "max_at_travel_percent")]),
            "uncertainty_percent": (figures[6], got["uncertainty_percent"]),
            "noise_percent": (figures[7], got["noise_percent"]),
            "noise": (figures[8], got["noise"]["rms"]),
            "verdict": (VERDICTS[int(figures[9])], got["verdict"]),
            "warnings": (names, [w["id"] if isinstance(w, dict) else w for w in got["warnings"]]),
            "positions_known": (True, got["positions_known"]),
        }
        differ = [f"{k}: C# {a!r}, command {b!r}" for k, (a, b) in want.items()
                  if not same(a, b)]
        if rc != "0" or rc2 != "0":
            differ.append(f"result codes {rc}, {rc2}")
        if differ:
            failed += 1
            print(f"FAILED: {file}, limit {got['max_error_percent']!r} %: " + "; ".join(differ))
        else:
            passed += 1
            print(f"ok: {file}, limit {got['max_error_percent']!r} %: verdict {got['verdict']}, after {figures[3]!r} % "
                  f"+- {figures[6]!r}, {len(names)} warnings, as the command gives")
    print(f"command: {passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


def same(a, b):
    if isinstance(b, int) and not isinstance(b, bool):
        return a == b  # the command writes codes as integers, without a zero's sign
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, (int, float)):
        return struct.pack("<d", a) == struct.pack("<d", float(b))
    return a == b


if __name__ == "__main__":
    sys.exit(main(sys.argv))
