// The C# side of judge.c: each shipped sweep calibrated through Qarnevol64 and
// judged through QarnevolCheck64 (the declarations of win32/WINDOWS.md), printed
// in the same lines. Every call names its arguments, so that a declaration with
// a parameter out of place cannot pass.
//
//   mono Judge.exe LIMIT FILE KIND ...   LIMIT: % of full scale; KIND: analog, pwm, sent or raw360
//   mono Judge.exe truth DIR             the truth set's cases of tests/truth_cases.py, as judge.c
using System;
using System.Globalization;
using System.IO;
using System.Text;
using C = QarnevolCheck64;
using Q = Qarnevol64;

static class Judge
{
    const int Nodes = 9, Figures = 12, Fields = 5, Cap = 16;
    const int Raw = 0, Analog = 1, Pwm = 2, Sent = 3;
    const int MaxSamples = 5000; // QARNEVOL_MAX_SAMPLES: past it a check's points are its samples

    static readonly StringBuilder Out = new StringBuilder();
    static double Limit;

    static void Line(string file, string what, int rc, double[] v, int offset, int n)
    {
        Out.Append(file).Append(' ').Append(what).Append(' ')
           .Append(rc.ToString(CultureInfo.InvariantCulture));
        for (int i = 0; i < n; ++i)
            Out.Append(' ').Append(BitConverter.DoubleToInt64Bits(v[offset + i]).ToString("x16"));
        Out.Append('\n');
    }

    // digits / 10^k, both exact, in one correctly rounded division (as judge.c).
    // The warning records a check wrote, and for each the text CheckText gives for
    // its id (`what` 0: the name, 1: the sentence template).
    static void Warnings(string file, int rc, double[] figures, double[] warnings, int what)
    {
        int records = rc != 0 ? 0 : Math.Min(Cap, (int)figures[10]);
        Line(file, "warnings", records, warnings, 0, records * Fields);
        for (int r = 0; r < records; ++r)
        {
            var text = new byte[512];
            int length = C.CheckText(what: what, id: (int)warnings[r * Fields], buffer: text,
                                     capacity: text.Length);
            Out.Append(file).Append(" warning ")
               .Append(Encoding.ASCII.GetString(text, 0, length)).Append('\n');
        }
    }

    static double Decimal(string s)
    {
        s = s.Trim();
        bool negative = s.StartsWith("-");
        string t = negative || s.StartsWith("+") ? s.Substring(1) : s;
        int dot = t.IndexOf('.');
        string digits = dot < 0 ? t : t.Remove(dot, 1);
        int scale = dot < 0 ? 0 : t.Length - dot - 1;
        long m = long.Parse(digits, NumberStyles.None, CultureInfo.InvariantCulture);
        double p = 1.0;
        for (int k = 0; k < scale; ++k) p *= 10.0;
        return negative ? -(m / p) : m / p;
    }

    static void Sweep(string file, string kindName)
    {
        var lines = File.ReadAllLines(file);
        int n = 0;
        var positions = new double[lines.Length];
        var samples = new double[lines.Length];
        for (int i = 1; i < lines.Length; ++i)
        {
            var cells = lines[i].Split(',');
            if (cells.Length < 2) break;
            positions[n] = Decimal(cells[0]);
            samples[n++] = Decimal(cells[1]);
        }
        int kind = kindName == "analog" ? Analog : kindName == "pwm" ? Pwm
                 : kindName == "sent" ? Sent : Raw;
        int type = kind == Raw ? 3 : kind;
        double supply = 5.0, mode360 = kind == Raw ? 1.0 : 0.0;
        double low = Q.PercentToRaw(percent: 10.0, outputType: type);
        double high = Q.PercentToRaw(percent: 90.0, outputType: type);

        double angle, offsetCode, slope, gainCode, clampLow, clampHigh, clampCode;
        var vals = new double[Nodes];
        var codes = new double[Nodes];
        int rc;
        if (kind == Analog)
            rc = Q.OneStepCalibrationAnalog(voltages: samples, sampleCount: n, supplyVoltage: supply,
                reverseSamples: 0, invertOutput: 0, outputLow: low, outputHigh: high, mode360: 0,
                offsetAngle: out angle, offsetCode: out offsetCode, slope: out slope,
                gainCode: out gainCode, linearizationValues: vals, linearizationCodes: codes,
                clampLowPercent: out clampLow, clampHighPercent: out clampHigh,
                clampCode: out clampCode);
        else if (kind == Pwm)
            rc = Q.OneStepCalibrationPwm(dutyCycles: samples, sampleCount: n,
                reverseSamples: 0, invertOutput: 0, outputLow: low, outputHigh: high, mode360: 0,
                offsetAngle: out angle, offsetCode: out offsetCode, slope: out slope,
                gainCode: out gainCode, linearizationValues: vals, linearizationCodes: codes,
                clampLowPercent: out clampLow, clampHighPercent: out clampHigh,
                clampCode: out clampCode);
        else if (kind == Sent)
            rc = Q.OneStepCalibrationSent(sentValues: samples, sampleCount: n,
                reverseSamples: 0, invertOutput: 0, outputLow: low, outputHigh: high, mode360: 0,
                offsetAngle: out angle, offsetCode: out offsetCode, slope: out slope,
                gainCode: out gainCode, linearizationValues: vals, linearizationCodes: codes,
                clampLowPercent: out clampLow, clampHighPercent: out clampHigh,
                clampCode: out clampCode);
        else
            rc = Q.OneStepCalibration(outputType: type, samples: samples, sampleCount: n,
                reverseSamples: 0, invertOutput: 0, outputLow: low, outputHigh: high,
                mode360: mode360,
                offsetAngle: out angle, offsetCode: out offsetCode, slope: out slope,
                gainCode: out gainCode, linearizationValues: vals, linearizationCodes: codes,
                clampLowPercent: out clampLow, clampHighPercent: out clampHigh,
                clampCode: out clampCode);
        var calibrated = new double[2 + Nodes];
        calibrated[0] = offsetCode;
        calibrated[1] = gainCode;
        Array.Copy(codes, 0, calibrated, 2, Nodes);
        Line(file, "calibrate", rc, calibrated, 0, 2 + Nodes);

        var work = new double[6 * n + 8];
        foreach (bool withPositions in new[] { true, false })
        {
            string tag = withPositions ? "positions" : "spaced";
            int count = withPositions ? n : 0;
            var figures = new double[Figures];
            var warnings = new double[Cap * Fields];
            rc = C.Check(inputKind: kind, samples: samples, sampleCount: n, supplyVoltage: supply,
                positions: withPositions ? positions : null, positionCount: count,
                reverseSamples: 0, invertOutput: 0, outputLow: low, outputHigh: high,
                mode360: mode360, offsetCode: offsetCode, gainCode: gainCode,
                linearizationCodes: codes, limitGiven: 1, maxError: Limit,
                workspace: work, workspaceSize: work.Length,
                figures: figures, warnings: warnings, warningCapacity: Cap);
            Line(file, "check-" + tag, rc, figures, 0, Figures);
            Warnings(file, rc, figures, warnings, 0);
            var noise = new double[2];
            rc = C.CheckNoise(inputKind: kind, samples: samples, sampleCount: n,
                supplyVoltage: supply, positions: withPositions ? positions : null,
                positionCount: count, mode360: mode360, workspace: work,
                workspaceSize: work.Length, noise: noise);
            Line(file, "noise", rc, noise, 0, 2);
            int points = (n - 1) * 8 + 1;
            var arrays = new double[5][];
            for (int a = 0; a < 5; ++a) arrays[a] = new double[points];
            rc = C.CheckPoints(inputKind: kind, samples: samples, sampleCount: n,
                supplyVoltage: supply, positions: withPositions ? positions : null,
                positionCount: count, reverseSamples: 0, invertOutput: 0,
                outputLow: low, outputHigh: high, mode360: mode360,
                offsetCode: offsetCode, gainCode: gainCode, linearizationCodes: codes,
                workspace: work, workspaceSize: work.Length,
                travel: arrays[0], input: arrays[1], ideal: arrays[2], pos0: arrays[3],
                pos1: arrays[4], capacity: points);
            for (int a = 0; a < 5; ++a)
                Line(file, "points", rc,
                     new[] { arrays[a][0], arrays[a][points / 2], arrays[a][points - 1] }, 0, 3);
        }
    }

    // FNV-1a over each double's little-endian bytes, as judge.c hashes a plot array.
    static double[] Hashes(double[][] arrays, int points)
    {
        var hashes = new double[arrays.Length];
        for (int a = 0; a < arrays.Length; ++a)
        {
            ulong h = 0xcbf29ce484222325UL;
            for (int i = 0; i < points; ++i)
            {
                ulong u = (ulong)BitConverter.DoubleToInt64Bits(arrays[a][i]);
                for (int b = 0; b < 8; ++b)
                {
                    h ^= (u >> (8 * b)) & 0xffUL;
                    h *= 0x100000001b3UL;
                }
            }
            hashes[a] = BitConverter.Int64BitsToDouble((long)h);
        }
        return hashes;
    }

    // A case file of tests/truth_cases.py: integers in decimal, doubles as their bits in hex.
    sealed class Tokens
    {
        readonly string[] words;
        int next;
        public Tokens(string path)
        {
            words = File.ReadAllText(path).Split(new[] { ' ', '\n', '\r', '\t' },
                                                 StringSplitOptions.RemoveEmptyEntries);
        }
        public string Word() { return words[next++]; }
        public int Int() { return int.Parse(Word(), NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture); }
        public double Double()
        {
            string w = Word();
            if (w.Length != 16) throw new FormatException("not the bits of a double: " + w);
            return BitConverter.Int64BitsToDouble(
                (long)ulong.Parse(w, NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture));
        }
        public double[] Doubles(int n)
        {
            var v = new double[n];
            for (int i = 0; i < n; ++i) v[i] = Double();
            return v;
        }
        public bool AtEnd { get { return next == words.Length; } }
    }

    static void Truth(string dir)
    {
        foreach (var entry in File.ReadAllLines(Path.Combine(dir, "cases.txt")))
        {
            if (entry.Trim().Length == 0) continue;
            string name = entry.Split(' ')[0];
            var t = new Tokens(Path.Combine(dir, name + ".case"));
            if (t.Word() != "qarnevol-check-case" || t.Word() != "1")
                throw new FormatException(name + ".case: not a check case");
            int kind = t.Int(), n = t.Int(), count = t.Int(), limitGiven = t.Int();
            double supply = t.Double(), reverse = t.Double(), invert = t.Double();
            double low = t.Double(), high = t.Double(), mode360 = t.Double();
            double offsetCode = t.Double(), gainCode = t.Double();
            double[] codes = t.Doubles(Nodes);
            double maxError = t.Double();
            double[] samples = t.Doubles(n), positions = t.Doubles(count);
            if (!t.AtEnd) throw new FormatException(name + ".case: more than a check case");

            var work = new double[6 * n + 8];
            var figures = new double[Figures];
            var warnings = new double[Cap * Fields];
            int rc = C.Check(inputKind: kind, samples: samples, sampleCount: n,
                supplyVoltage: supply, positions: count > 0 ? positions : null,
                positionCount: count, reverseSamples: reverse, invertOutput: invert,
                outputLow: low, outputHigh: high, mode360: mode360, offsetCode: offsetCode,
                gainCode: gainCode, linearizationCodes: codes, limitGiven: limitGiven,
                maxError: maxError, workspace: work, workspaceSize: work.Length,
                figures: figures, warnings: warnings, warningCapacity: Cap);
            Line(name, "check", rc, figures, 0, Figures);
            Warnings(name, rc, figures, warnings, 1);
            var noise = new double[2];
            rc = C.CheckNoise(inputKind: kind, samples: samples, sampleCount: n,
                supplyVoltage: supply, positions: count > 0 ? positions : null,
                positionCount: count, mode360: mode360, workspace: work,
                workspaceSize: work.Length, noise: noise);
            Line(name, "noise", rc, noise, 0, 2);
            int points = n > MaxSamples ? n : (n - 1) * 8 + 1;
            var arrays = new double[5][];
            for (int a = 0; a < 5; ++a) arrays[a] = new double[points];
            rc = C.CheckPoints(inputKind: kind, samples: samples, sampleCount: n,
                supplyVoltage: supply, positions: count > 0 ? positions : null,
                positionCount: count, reverseSamples: reverse, invertOutput: invert,
                outputLow: low, outputHigh: high, mode360: mode360,
                offsetCode: offsetCode, gainCode: gainCode, linearizationCodes: codes,
                workspace: work, workspaceSize: work.Length,
                travel: arrays[0], input: arrays[1], ideal: arrays[2], pos0: arrays[3],
                pos1: arrays[4], capacity: points);
            Line(name, "points", rc, Hashes(arrays, points), 0, 5);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "truth")
        {
            Truth(args[1]);
            Console.Out.Write(Out.ToString());
            return 0;
        }
        if (args.Length < 3 || args.Length % 2 != 1)
        {
            Console.Error.WriteLine("usage: Judge.exe LIMIT FILE KIND ... | Judge.exe truth DIR");
            return 2;
        }
        Limit = Decimal(args[0]);
        Line("library", "version", 0, new[] { C.CheckGetVersion() }, 0, 1);
        for (int i = 1; i + 1 < args.Length; i += 2) Sweep(args[i], args[i + 1]);
        Console.Out.Write(Out.ToString());
        return 0;
    }
}
