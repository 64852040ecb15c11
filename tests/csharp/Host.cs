// The C# side of the comparison with host.c: the same calls, through the 64-bit
// declarations of win32/WINDOWS.md (class Qarnevol64), printed in the same
// lines. Any difference in a parameter list's marshalling (an argument out of
// place, an array copied instead of pinned, a result not written back) shows as
// a line that differs from the C host's.
//
//   mono Host.exe SWEEP.csv
using System;
using System.Globalization;
using System.IO;
using System.Text;
using Q = Qarnevol64;

static class Host
{
    const int Nodes = 9, R = 4 + 2 * Nodes + 3;

    static readonly StringBuilder Out = new StringBuilder();

    static void Line(string what, int rc, double[] v, int offset, int n)
    {
        Out.Append(what).Append(' ').Append(rc.ToString(CultureInfo.InvariantCulture));
        for (int i = 0; i < n; ++i)
            Out.Append(' ').Append(BitConverter.DoubleToInt64Bits(v[offset + i]).ToString("x16"));
        Out.Append('\n');
    }

    // A plain decimal such as 2.35457, correctly rounded as C's strtod gives it:
    // digits / 10^k, both exact in a double, in one correctly rounded division.
    // Mono's double.Parse is off by one unit in the last place for some inputs.
    static double ParseDecimal(string s)
    {
        s = s.Trim();
        bool negative = s.StartsWith("-");
        string t = negative || s.StartsWith("+") ? s.Substring(1) : s;
        int dot = t.IndexOf('.');
        string digits = dot < 0 ? t : t.Remove(dot, 1);
        int scale = dot < 0 ? 0 : t.Length - dot - 1;
        if (digits.Length == 0 || digits.Length > 15 || scale > 22)
            throw new FormatException("not a plain decimal of at most 15 digits: " + s);
        long mantissa = long.Parse(digits, NumberStyles.None, CultureInfo.InvariantCulture);
        double v = mantissa / Math.Pow(10.0, scale);
        return negative ? -v : v;
    }

    static double Untouched() { return BitConverter.Int64BitsToDouble(0x7ff4dead5eed1234); }

    // The nine result locations, kept as separate variables and arrays as a host
    // would, and flattened in their order for printing.
    sealed class Results
    {
        public double Angle, Code, Slope, Gain, ClampLow, ClampHigh, ClampCode;
        public double[] Vals = new double[Nodes], Codes = new double[Nodes];

        public Results()
        {
            Angle = Code = Slope = Gain = ClampLow = ClampHigh = ClampCode = Untouched();
            for (int k = 0; k < Nodes; ++k) Vals[k] = Codes[k] = Untouched();
        }

        public double[] Flat()
        {
            var f = new double[R];
            f[0] = Angle; f[1] = Code; f[2] = Slope; f[3] = Gain;
            Array.Copy(Vals, 0, f, 4, Nodes);
            Array.Copy(Codes, 0, f, 4 + Nodes, Nodes);
            f[R - 3] = ClampLow; f[R - 2] = ClampHigh; f[R - 1] = ClampCode;
            return f;
        }
    }

    static int Main(string[] args)
    {
        if (args.Length < 1) { Console.Error.WriteLine("usage: Host.exe SWEEP.csv"); return 2; }
        var lines = File.ReadAllLines(args[0]);
        int n = 0;
        var volts = new double[lines.Length];
        for (int i = 1; i < lines.Length; ++i)
        {
            var cells = lines[i].Split(',');
            if (cells.Length < 2) break;
            volts[n++] = ParseDecimal(cells[1]);
        }
        Line("voltages", n, volts, 0, n);

        const double supply = 5.0;
        double low = Q.PercentToRaw(percent: 10.0, outputType: 1);
        double high = Q.PercentToRaw(percent: 90.0, outputType: 1);
        double[] raw = new double[n], pwm = new double[n], sent = new double[n];
        double[] pos0 = new double[n], pos1 = new double[n];
        for (int i = 0; i < n; ++i)
        {
            raw[i] = Math.Floor((volts[i] / supply - 0.05) / 0.9 * 65535.0 + 0.5);
            pwm[i] = 5.0 + raw[i] * 90.0 / 65535.0;
            sent[i] = Math.Floor(raw[i] * 4095.0 / 65535.0 + 0.5);
        }

        Line("GetDllVersion", 0, new[] { Q.GetDllVersion() }, 0, 1);
        double[] values = { 0.0, 65535.0, 32767.5, -1.0, 12.5, 95.0 };
        for (int type = 0; type <= 3; ++type)
            foreach (double v in values)
                Line("RawToPercent,PercentToRaw", type,
                     new[] { Q.RawToPercent(raw: v, outputType: type),
                             Q.PercentToRaw(percent: v, outputType: type) }, 0, 2);

        double[][] flags = { new[] { 0.0, 0, 0 }, new[] { 0.0, 1, 0 }, new[] { 1.0, 0, 1 },
                             new[] { 1.0, 1, 1 } };
        foreach (var fl in flags)
        {
            double rev = fl[0], inv = fl[1], m360 = fl[2];
            var r = new Results();
            int rc = Q.OneStepCalibrationAnalog(voltages: volts, sampleCount: n,
                supplyVoltage: supply,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code,
                slope: out r.Slope, gainCode: out r.Gain,
                linearizationValues: r.Vals, linearizationCodes: r.Codes,
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            Line("OneStepCalibration_Analog", rc, r.Flat(), 0, R);
            for (int type = 1; type <= 3; ++type)
            {
                r = new Results();
                rc = Q.OneStepCalibration(outputType: type, samples: raw, sampleCount: n,
                    reverseSamples: rev, invertOutput: inv,
                    outputLow: low, outputHigh: high, mode360: m360,
                    offsetAngle: out r.Angle, offsetCode: out r.Code,
                    slope: out r.Slope, gainCode: out r.Gain,
                    linearizationValues: r.Vals, linearizationCodes: r.Codes,
                    clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                    clampCode: out r.ClampCode);
                Line("OneStepCalibration", rc, r.Flat(), 0, R);
            }
            r = new Results();
            rc = Q.OneStepCalibrationPwm(dutyCycles: pwm, sampleCount: n,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code,
                slope: out r.Slope, gainCode: out r.Gain,
                linearizationValues: r.Vals, linearizationCodes: r.Codes,
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            Line("OneStepCalibration_PWM", rc, r.Flat(), 0, R);
            r = new Results();
            rc = Q.OneStepCalibrationSent(sentValues: sent, sampleCount: n,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code,
                slope: out r.Slope, gainCode: out r.Gain,
                linearizationValues: r.Vals, linearizationCodes: r.Codes,
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            Line("OneStepCalibration_SENT", rc, r.Flat(), 0, R);

            r = new Results();
            rc = Q.OffsetSlope(samples: raw, sampleCount: n,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code, slope: out r.Slope,
                gainCode: out r.Gain);
            Line("Offset_Slope", rc, r.Flat(), 0, 4);
            rc = Q.Pos0Pos1(mode360: m360, reverseSamples: rev, invertOutput: inv,
                linearizationCodes: new double[Nodes], offsetCode: r.Code, gainCode: r.Gain,
                samples: raw, sampleCount: n, pos0: pos0, pos1: pos1);
            Line("Pos0_Pos1", rc, pos0, 0, n);
            rc = Q.Correction(pos0: pos0, sampleCount: n, reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, linearizationValues: r.Vals,
                linearizationCodes: r.Codes);
            Line("Correction", rc, r.Flat(), 4, 2 * Nodes);
            rc = Q.Pos0Pos1(mode360: m360, reverseSamples: rev, invertOutput: inv,
                linearizationCodes: r.Codes, offsetCode: r.Code, gainCode: r.Gain,
                samples: raw, sampleCount: n, pos0: pos0, pos1: pos1);
            Line("Pos0_Pos1 linearized", rc, pos1, 0, n);
            rc = Q.Clamps(lowPercent: Q.RawToPercent(raw: low, outputType: 1),
                highPercent: Q.RawToPercent(raw: high, outputType: 1),
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            Line("Clamps", rc, r.Flat(), R - 3, 3);
        }

        // Failures, and what they leave written. Every call names its arguments,
        // so that a declaration with parameters in the wrong place cannot pass.
        {
            double saved = volts[n / 2];
            volts[n / 2] = 0.2;
            var r = new Results();
            double rev = 0.0, inv = 0.0, m360 = 0.0;
            int frc = Q.OneStepCalibrationAnalog(voltages: volts, sampleCount: n,
                supplyVoltage: supply,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code,
                slope: out r.Slope, gainCode: out r.Gain,
                linearizationValues: r.Vals, linearizationCodes: r.Codes,
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            volts[n / 2] = saved;
            Line("OneStepCalibration_Analog failing", frc, r.Flat(), 0, R);
            r = new Results();
            frc = Q.Clamps(lowPercent: 60.0, highPercent: 20.0, clampLowPercent: out r.ClampLow,
                clampHighPercent: out r.ClampHigh, clampCode: out r.ClampCode);
            Line("Clamps failing", frc, r.Flat(), R - 3, 3);
            r = new Results();
            frc = Q.OneStepCalibration(outputType: 1, samples: raw, sampleCount: 1,
                reverseSamples: rev, invertOutput: inv,
                outputLow: low, outputHigh: high, mode360: m360,
                offsetAngle: out r.Angle, offsetCode: out r.Code,
                slope: out r.Slope, gainCode: out r.Gain,
                linearizationValues: r.Vals, linearizationCodes: r.Codes,
                clampLowPercent: out r.ClampLow, clampHighPercent: out r.ClampHigh,
                clampCode: out r.ClampCode);
            Line("OneStepCalibration failing", frc, r.Flat(), 0, R);
        }

        Console.Out.Write(Out.ToString());
        return 0;
    }
}
