#!/usr/bin/env python3
"""Behaviour of pflik-cli: output format, options (--stream, --uniforms and
--resample among them) and every rejection.

usage: test_cli.py PATH/TO/pflik-cli
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "reference"))

import pflik_ref as R  # noqa: E402
import pflik_testing as T  # noqa: E402

CLI = sys.argv[1]
checks = T.Checks()
check = checks.check
# The runner itself on Linux, not a script that starts it under Wine: the
# cases that need Linux (/proc, prlimit) run only then.
with open(CLI, "rb") as f:
    NATIVE = sys.platform.startswith("linux") and f.read(2) != b"#!"


def run(args, stdin=None):
    return T.run(CLI, args, stdin)


def exact_model():
    """One state, one quadratic value, two series that do not load on the
    particle, unit noise: every particle has the same weight, so
    loglik(t) = -log(2 pi) - 0.5 * ((y1 - c1)^2 + (y2 - c2)^2), free of
    log and exp."""
    n_periods = 5
    v = [3, 7, 1, 1, 2, n_periods]
    v += [0.1, 0.6, 0.5]                   # trans_const, trans_matrix, shock_loading
    v += [0.25, -0.125]                    # obs_const
    v += [0.0] * 4                         # obs_loading (2 x 2)
    v += [1.0, 0.3, -0.7, 1.0]             # obs_noise_scale: diagonal 1, the rest ignored
    v += [0.05, 0.2, 0.1]                  # quad_const, quad_linear (1 x 2)
    v += [0.1, 0.0, 0.0, 0.2]              # quad_hessian (2 x 2)
    v += [0.1 * t - 0.3 for t in range(n_periods)]     # observations, series 1
    v += [1.0 / (t + 3) for t in range(n_periods)]     # series 2
    v += [0.0, 1.0]                        # init_mean, init_chol
    return v


def model(n_particles=20, n_periods=4, seed=7):
    """One state, one quadratic value, one series."""
    ns, nq, no, nv = 1, 1, 1, 2
    v = [seed, n_particles, ns, nq, no, n_periods]
    v += [0.1]                 # trans_const
    v += [0.6]                 # trans_matrix
    v += [0.5]                 # shock_loading
    v += [0.0]                 # obs_const
    v += [0.3, 1.0]            # obs_loading (1 x 2)
    v += [0.8]                 # obs_noise_scale
    v += [0.05]                # quad_const
    v += [0.2, 0.1]            # quad_linear (1 x 2)
    v += [0.1, 0.0, 0.0, 0.2]  # quad_hessian (2 x 2)
    v += [0.3 * t - 0.4 for t in range(n_periods)]  # observations
    v += [0.0]                 # init_mean
    v += [1.0]                 # init_chol
    return v


with tempfile.TemporaryDirectory() as tmp:
    v = model()
    path = T.write(v, tmp)

    code, out, err = run([path])
    lines = out.split()
    check("valid run exits 0", code == 0 and err == "", err)
    check("one line per period", len(lines) == 4, out)
    values = [float(x) for x in lines]
    check("values are finite log densities", all(-50 < x < 5 for x in values), out)
    check("at most 17 significant digits",
          all(len(x.lstrip("-").replace(".", "").split("e")[0].lstrip("0")) <= 17 for x in lines),
          out)

    # The printed digits, read back, must be the filter's doubles. The
    # independent reference reproduces them bit for bit; this model keeps
    # them free of the C library's log and exp (weights all equal, unit
    # noise), so that they are the same on every platform, and a line that
    # lost a bit in printing differs from the reference.
    flat = exact_model()
    want = R.pflik(flat)
    code, out_flat, err = run([T.write(flat, tmp, "flat.txt")])
    printed = out_flat.split()
    check("the digits test needs all 17 digits",
          any(float("%.16g" % x) != x for x in want), [T.spell(x) for x in want])
    check("17 significant digits read back as the filter's doubles",
          code == 0 and len(printed) == len(want)
          and [T.bits(float(x)) for x in printed] == [T.bits(x) for x in want],
          "printed %s, reference %s" % (printed, [T.spell(x) for x in want]))
    check("each value printed as %.17g", printed == [T.spell(x) for x in want], out_flat)

    code, out2, _ = run([], stdin=open(path).read())
    check("standard input gives the same bits", out2 == out)
    code, out3, _ = run(["-"], stdin=open(path).read())
    check("'-' reads standard input", out3 == out)

    code, total, _ = run(["--sum", path])
    s = 0.0
    for x in values:
        s = s + x
    check("--sum prints the period total", code == 0 and T.bits(float(total)) == T.bits(s), total)

    # save -ascii -double style: exponents, spacing, several values a line.
    packed = "  ".join("%.16e" % x for x in v[:8]) + "\n" + "\n".join("%.16e" % x for x in v[8:])
    code, out4, _ = run([], stdin=packed)
    check("Octave's ascii format reads the same", out4 == out)

    code, longer, _ = run([], stdin=open(path).read() + " 1 2 3 nan\n")
    check("elements past the required length are ignored", longer == out)

    code, out5, _ = run([T.write(model(n_periods=0), tmp, "p0.txt")])
    check("zero periods print nothing", code == 0 and out5 == "", out5)

    nan_model = model()
    nan_model[T.block_start("observations", 1, 1, 1, 4) + 1] = float("nan")  # period 2 of the data
    code, out6, _ = run([T.write(nan_model, tmp, "nan.txt")])
    got = out6.split()
    check("NaN data give a NaN period, spelled NaN", code == 0 and got[1] == "NaN"
          and got[0] == lines[0], out6)

    # --diagnostics: a header, then per period its number, loglik (the
    # digits of the plain output), ess, khat and (mean, std) of every row.
    code, table, err = run(["--diagnostics", path])
    rows = [r.split() for r in table.splitlines()]
    check("--diagnostics exits 0", code == 0 and err == "", err)
    check("--diagnostics header names the rows",
          rows[:1] == [["period", "loglik", "ess", "khat", "mean_c1", "std_c1", "mean_x1",
                       "std_x1"]],
          table)
    check("--diagnostics: one row of 8 fields per period",
          len(rows) == 5 and all(len(r) == 8 for r in rows[1:]), table)
    check("--diagnostics: periods numbered from 1", [r[0] for r in rows[1:]] == ["1", "2", "3", "4"],
          table)
    check("--diagnostics: loglik as without diagnostics", [r[1] for r in rows[1:]] == lines, table)
    ess = [float(r[2]) for r in rows[1:] if len(r) == 8]
    check("--diagnostics: 1 <= ess <= n_particles",
          len(ess) == 4 and all(1.0 - 1e-9 <= x <= 20.0 + 1e-9 for x in ess), table)
    check("--diagnostics: standard deviations not negative",
          all(float(r[k]) >= 0.0 for r in rows[1:] if len(r) == 8 for k in (5, 7)), table)
    check("--diagnostics: khat NaN below 21 particles (here 20)",
          all(r[3] == "NaN" for r in rows[1:] if len(r) == 8), table)
    # 2000 particles are several chunks of work on every path, so that more
    # than one thread runs whenever the machine has more than one core.
    many = T.write(model(n_particles=2000, n_periods=6), tmp, "many.txt")
    code1, table1, _ = run(["--diagnostics", many])
    code3, table3, _ = run(["--diagnostics", "--threads", "3", many])
    check("--diagnostics on 3 threads gives the table of one",
          code1 == 0 and code3 == 0 and len(table1.splitlines()) == 7 and table3 == table1, table3)
    khats = [float(r.split()[3]) for r in table1.splitlines()[1:]]
    check("--diagnostics: khat finite for 2000 particles, below the 0.7 of an unreliable period",
          len(khats) == 6 and all(-10.0 < k < 0.7 for k in khats), table1)
    # --threads 0 lets the call choose its threads: for 20,000 particles
    # and 40 periods (tens of milliseconds of work) more than one where the
    # machine has more than one core.
    busy = T.write(model(n_particles=20000, n_periods=40), tmp, "busy.txt")
    code_busy1, out_busy1, err_busy1 = run(["--threads", "1", busy])
    code_busy0, out_busy0, err_busy0 = run(["--threads", "0", busy])
    check("--threads 0 gives the digits of --threads 1",
          code_busy1 == 0 and code_busy0 == 0 and len(out_busy1.split()) == 40
          and out_busy0 == out_busy1, err_busy1 + err_busy0 + out_busy0)
    code_one, out_one, err_one = run(["--threads", "1", many])

    # --stream prints the stream a seeded run draws, as the independent
    # reference draws it: n_states * n_particles * (n_periods + 1) +
    # n_periods values, each with 17 significant digits.
    code, stream_out, err = run(["--stream", path])
    stream_lines = stream_out.splitlines()
    want_stream = R.seeded_stream(R.unpack(v))
    check("--stream exits 0", code == 0 and err == "", err)
    check("--stream: one line per uniform of the stream",
          len(stream_lines) == 1 * 20 * (4 + 1) + 4 == len(want_stream), len(stream_lines))
    check("--stream: the reference's stream, bit for bit",
          [T.bits(float(x)) for x in stream_lines] == [T.bits(x) for x in want_stream],
          stream_out[:200])
    check("--stream: each value printed as %.17g, in (0, 1)",
          stream_lines == [T.spell(x) for x in want_stream]
          and all(0.0 < float(x) < 1.0 for x in stream_lines), stream_out[:200])
    code, stream_stdin, _ = run(["--stream"], stdin=open(path).read())
    check("--stream reads standard input too", code == 0 and stream_stdin == stream_out)
    stream_file = os.path.join(tmp, "stream.txt")
    with open(stream_file, "w") as f:
        f.write(stream_out)

    # The stream, supplied by --uniforms, gives the digits of the seeded
    # run, in every output form and from standard input.
    code, got, err = run(["--uniforms", stream_file, path])
    check("--uniforms of the stream: the seeded digits", code == 0 and got == out, err + got)
    code, got, err = run(["--uniforms", "-", path], stdin=stream_out)
    check("--uniforms - reads the uniforms from standard input", code == 0 and got == out,
          err + got)
    code, got, err = run(["--diagnostics", "--uniforms", stream_file, path])
    check("--uniforms of the stream: the seeded --diagnostics table",
          code == 0 and got == table, err + got)
    code, got, err = run(["--sum", path, "--uniforms", stream_file])
    check("--uniforms of the stream: the seeded --sum", code == 0 and got == total, err + got)
    # Another seed's stream drives every period differently.
    other_file = os.path.join(tmp, "other.txt")
    with open(other_file, "w") as f:
        f.write(run(["--stream", T.write(model(seed=8), tmp, "seed8.txt")])[1])
    code, got, err = run(["--uniforms", other_file, path])
    check("--uniforms of another stream change every period",
          code == 0 and len(got.split()) == 4
          and all(a != b for a, b in zip(got.split(), lines)), err + got)

    # --resample: index is the default; hilbert changes every period after
    # the first resampling and gives the same digits on every thread count
    # and path, seeded or with the stream supplied.
    code, many_stream, _ = run(["--stream", many])
    many_stream_file = os.path.join(tmp, "many_stream.txt")
    with open(many_stream_file, "w") as f:
        f.write(many_stream)
    code, got, err = run(["--resample", "index", many])
    check("--resample index: the default digits", code == 0 and got == out_one, err + got)
    code, sorted_out, err = run(["--resample", "hilbert", many])
    sorted_lines, index_lines = sorted_out.split(), out_one.split()
    check("--resample hilbert: period 1 as index, every later period differs",
          code == 0 and len(sorted_lines) == 6 and sorted_lines[0] == index_lines[0]
          and all(a != b for a, b in zip(sorted_lines[1:], index_lines[1:])), err + sorted_out)
    for args in (["--threads", "3"], ["--threads", "0"], ["--plain"],
                 ["--uniforms", many_stream_file], ["--uniforms", many_stream_file, "--threads", "5"]):
        code, got, err = run(["--resample", "hilbert"] + args + [many])
        check("--resample hilbert %s: the digits of one thread" % " ".join(args),
              code == 0 and got == sorted_out, err + got)
    code, got, err = run(["--uniforms", many_stream_file, "--threads", "3", "--diagnostics", many])
    check("--uniforms of the stream on 3 threads: the seeded --diagnostics table",
          code == 0 and got == table1, err + got)

    # --help names the header values and the blocks in packing order, as
    # the layout of pflik_testing (written out independently) has them.
    code, helptext, _ = run(["--help"])
    layout = helptext.partition("Layout:")[2]
    at, found = 0, []
    for name in T.HEADER_NAMES + T.BLOCK_NAMES:
        m = re.compile(r"\b%s\b" % name).search(layout, at)
        if m:
            found.append(name)
            at = m.end()
    check("--help gives the layout in packing order",
          code == 0 and found == list(T.HEADER_NAMES + T.BLOCK_NAMES), found)

    # Rejections: exit 2, nothing on stdout, "pflik-cli: <id>: <message>".
    huge = [0, 2147483647, 0, 10, 0, 0] + [0.0] * (10 * (1 + 10 + 100))
    cases = [
        ("empty input", [], "", "pflik:shortInput"),
        ("five values", [], "1 1 0 0 0", "pflik:shortInput"),
        ("NaN header", [], "NaN 1 0 0 0 0", "pflik:badHeader"),
        ("Inf header", [], "0 Inf 0 0 0 0", "pflik:badHeader"),
        ("2^31 header", [], "0 2147483648 0 0 0 0", "pflik:badHeader"),
        ("negative count", [], "0 1 -1 0 0 0", "pflik:negativeCount"),
        ("n_vars overflow", [], "0 1 2147483647 1 0 0", "pflik:badHeader"),
        ("length overflow", [], "0 1 0 2000000000 0 0", "pflik:outOfMemory"),
        ("one element short", [], " ".join(repr(float(x)) for x in v[:-1]), "pflik:shortInput"),
        ("no particles", [], "0 0 0 0 0 2 ", "pflik:noParticles"),
        ("huge workspace", [], " ".join(str(x) for x in huge), "pflik:outOfMemory"),
        ("not a number", [], "0 1 1 0 0 0 abc", "pflik:cli:badNumber"),
        ("missing file", [os.path.join(tmp, "absent.txt")], None, "pflik:cli:cannotRead"),
        ("unknown option", ["--frobnicate"], "", "pflik:cli:usage"),
        ("two files", [path, path], None, "pflik:cli:usage"),
        ("--sum with --diagnostics", ["--sum", "--diagnostics", path], None, "pflik:cli:usage"),
        ("--threads -1", ["--threads", "-1", path], None, "pflik:cli:usage"),
        ("--resample sorted", ["--resample", "sorted", path], None, "pflik:cli:usage"),
        ("--resample Hilbert", ["--resample", "Hilbert", path], None, "pflik:cli:usage"),
        ("--resample without value", [path, "--resample"], None, "pflik:cli:usage"),
        ("--uniforms without value", [path, "--uniforms"], None, "pflik:cli:usage"),
        ("--uniforms ''", ["--uniforms", "", path], None, "pflik:cli:usage"),
        ("--uniforms - with the vector on stdin", ["--uniforms", "-"], "1 2 3", "pflik:cli:usage"),
        ("--stream --sum", ["--stream", "--sum", path], None, "pflik:cli:usage"),
        ("--stream --diagnostics", ["--diagnostics", "--stream", path], None, "pflik:cli:usage"),
        ("--stream --threads 2", ["--stream", "--threads", "2", path], None, "pflik:cli:usage"),
        ("--stream --plain", ["--stream", "--plain", path], None, "pflik:cli:usage"),
        ("--stream --resample", ["--stream", "--resample", "hilbert", path], None,
         "pflik:cli:usage"),
        ("--stream --uniforms", ["--stream", "--uniforms", stream_file, path], None,
         "pflik:cli:usage"),
        ("--stream of a short vector", ["--stream"], "0 1 0 0 0", "pflik:shortInput"),
        ("--stream without particles", ["--stream"], "0 0 0 0 0 2 ", "pflik:noParticles"),
        ("--stream beyond 2^63 values", ["--stream"],
         " ".join(str(x) for x in [0, 2147483647, 3, 0, 0, 2147483647] + [0] * 33),
         "pflik:outOfMemory"),
        ("missing uniforms file", ["--uniforms", os.path.join(tmp, "absent.txt"), path], None,
         "pflik:cli:cannotRead"),
        ("a directory as FILE", [tmp], None, "pflik:cli:cannotRead"),
        ("a directory as FILE, --stream", ["--stream", tmp], None, "pflik:cli:cannotRead"),
        ("a directory as UFILE", ["--uniforms", tmp, path], None, "pflik:cli:cannotRead"),
    ]
    if NATIVE:
        # A directory as standard input: opened by the caller, unreadable.
        fd = os.open(tmp, os.O_RDONLY)
        try:
            p = subprocess.run([CLI], stdin=fd, capture_output=True)
        finally:
            os.close(fd)
        err = p.stderr.decode("latin-1")
        check("a directory as standard input: exit 2, pflik:cli:cannotRead",
              p.returncode == 2 and p.stdout == b""
              and err.startswith("pflik-cli: pflik:cli:cannotRead: "), err)
        # Opens, then fails to read (EIO at address 0).
        cases += [
            ("an unreadable FILE", ["/proc/self/mem"], None, "pflik:cli:cannotRead"),
            ("an unreadable UFILE", ["--uniforms", "/proc/self/mem", path], None,
             "pflik:cli:cannotRead"),
        ]
    for name, args, stdin, identifier in cases:
        code, out, err = run(args, stdin=stdin)
        check(f"{name}: exit 2", code == 2, f"exit {code}")
        check(f"{name}: nothing on stdout", out == "", out[:80])
        check(f"{name}: identifier {identifier}",
              err.startswith(f"pflik-cli: {identifier}: ") and err.endswith("\n")
              and len(err.splitlines()) == 1, err)

    # --help lists every exit status: 0 and 2, and under 2 every identifier
    # the runner was seen to print above and below.
    seen = set()
    for name, args, stdin, identifier in cases:
        seen.add(identifier)
    seen |= {"pflik:badUniforms", "pflik:cli:cannotWrite"}
    exit_section = helptext.partition("Exit status:")[2]
    statuses = re.findall(r"^  (\d+)  ", exit_section, re.M)
    check("--help lists the exit statuses 0 and 2", statuses == ["0", "2"], exit_section)
    for identifier in sorted(seen):
        check(f"--help names {identifier} under exit status 2",
              re.search(r"(^|[\s,])%s([\s,]|$)" % re.escape(identifier),
                        exit_section.partition("  2  ")[2]) is not None, exit_section)

    # Results that cannot be written: to a full device or a closed standard
    # output, exit 2 with pflik:cli:cannotWrite on standard error, in every
    # output form (--help too).
    def run_into(args, where):
        if where == "full":
            with open("/dev/full", "wb") as out:
                p = subprocess.run([CLI] + args, stdout=out, stderr=subprocess.PIPE)
        else:
            p = subprocess.run([CLI] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               preexec_fn=lambda: os.close(1))
        return p.returncode, p.stderr.decode("latin-1").replace("\r\n", "\n")

    big = T.write(model(n_particles=20, n_periods=5000), tmp, "long.txt")
    write_cases = [
        ("values", [path]),
        ("5000 values", [big]),
        ("--sum", ["--sum", path]),
        ("--diagnostics", ["--diagnostics", path]),
        ("--stream", ["--stream", path]),
        ("--help", ["--help"]),
    ]
    for where in (["full", "closed"] if os.path.exists("/dev/full") else ["closed"]):
        for name, args in write_cases:
            code, err = run_into(args, where)
            label = "%s to a %s standard output" % (name, where)
            check(f"{label}: exit 2", code == 2, f"exit {code}: {err}")
            check(f"{label}: pflik:cli:cannotWrite on standard error",
                  err.startswith("pflik-cli: pflik:cli:cannotWrite: ") and err.endswith("\n")
                  and len(err.splitlines()) == 1, err)

    # Under a capped address space (prlimit --as): results, diagnostics and
    # a stream beyond it are refused before they are allocated, with the
    # bytes in the message; a call within it runs.
    if NATIVE:
        check("prlimit (util-linux) is installed", shutil.which("prlimit") is not None)
    capped = ["prlimit", "--as=1000000000", CLI]
    sanitized = False
    if NATIVE and shutil.which("prlimit"):
        # A sanitized build maps terabytes of shadow memory at start and
        # cannot run under a capped address space at all.
        code, got, err = T.run(capped, ["--help"], "")
        sanitized = "Sanitizer" in err
        if sanitized:
            print("skipped: the capped cases, under a sanitizer")
    if NATIVE and shutil.which("prlimit") and not sanitized:
        memory_cases = [
            ("2^31 - 1 periods", [], "1 1 0 0 0 2147483647",
             ["n_periods = 2147483647", "17179869176 bytes of results"]),
            ("--sum of 2^31 - 1 periods", ["--sum"], "1 1 0 0 0 2147483647",
             ["17179869176 bytes of results"]),
            ("--diagnostics of 4e8 periods", ["--diagnostics"], "1 1 1 0 0 4e8 0 0.9 0.5 0 1",
             ["n_periods = 400000000", "16000000000 bytes of results with diagnostics"]),
        ]
        for name, args, stdin, fragments in memory_cases:
            code, got, err = T.run(capped, args, stdin)
            label = f"capped: {name}"
            check(f"{label}: exit 2, nothing on stdout", code == 2 and got == "", f"exit {code}")
            check(f"{label}: pflik:outOfMemory",
                  err.startswith("pflik-cli: pflik:outOfMemory: ") and len(err.splitlines()) == 1,
                  err)
            for fragment in fragments:
                check(f"{label}: message names {fragment!r}", fragment in err, err)
        code, got, err = T.run(capped, ["--sum"], "1 1 0 0 0 1000000")
        check("capped: 10^6 periods within the limit run", code == 0 and got == "0\n", err + got)

    # Refused uniforms: what the runner reads (an empty file, one value
    # more than the call draws, a token that is no number), and one value
    # the library refuses, whose message reaches stderr whole. (Every bad
    # length and value: tests/api/test_uniform_refusals.cpp.)
    want = [float(x) for x in stream_lines]
    n = len(want)

    def replaced(k, x):
        u = list(want)
        u[k - 1] = x
        return u

    uniform_cases = [
        ("one long", want + [0.5], "pflik:badUniforms", ["holds more than the %d uniforms" % n]),
        ("empty", [], "pflik:badUniforms", ["hold 0 values"]),
        ("NaN at 17", replaced(17, float("nan")), "pflik:badUniforms",
         ["pflik-cli: pflik:badUniforms: uniform 17 (counting from 1) of %d is NaN; "
          "each must lie in the open interval (0, 1)\n" % n]),
        ("not a number at 5", None, "pflik:cli:badNumber", ["uniform 5 ('x')"]),
    ]
    for name, values, identifier, fragments in uniform_cases:
        upath = os.path.join(tmp, "bad_uniforms.txt")
        with open(upath, "w") as f:
            f.write(T.text(values) if values is not None
                    else "\n".join(stream_lines[:4] + ["x"]) + "\n")
        for extra in ([], ["--resample", "hilbert", "--threads", "2"]):
            label = "uniforms %s %s" % (name, " ".join(extra))
            code, got, err = run(["--uniforms", upath] + extra + [path])
            check(f"{label}: exit 2, nothing on stdout", code == 2 and got == "", f"exit {code}")
            check(f"{label}: identifier {identifier}",
                  err.startswith(f"pflik-cli: {identifier}: ") and len(err.splitlines()) == 1, err)
            for fragment in fragments:
                check(f"{label}: message names {fragment!r}", fragment in err, err)

    # Inputs without end: the runner reads the header, then at most what the
    # header requires (the vector) or what the call draws (the uniforms),
    # and holds their numbers only, never the text; a token longer than any
    # number is refused at once. Each case runs under a 1 GB address space
    # with a 60 s guard against a hang, which the old runner hit (it read
    # /dev/zero to its end).
    if NATIVE and shutil.which("prlimit") and not sanitized:
        endless = [
            ("a vector of NUL bytes", [os.devnull.replace("null", "zero")], None,
             "pflik:cli:badNumber", "element 1 ('\\x00"),
            ("uniforms of NUL bytes", ["--uniforms", "/dev/zero", path], None,
             "pflik:cli:badNumber", "uniform 1 ('\\x00"),
            ("a vector of random bytes", ["/dev/urandom"], None, "pflik:cli:", ""),
        ]
        for name, args, stdin, identifier, fragment in endless:
            try:
                code, got, err = T.run(capped, args, stdin, timeout=60)
            except subprocess.TimeoutExpired:
                check(f"endless: {name}: ends", False, "still running after 60 s")
                continue
            check(f"endless: {name}: exit 2, {identifier}",
                  code == 2 and err.startswith(f"pflik-cli: {identifier}"), err)
            check(f"endless: {name}: names {fragment!r}", fragment in err, err)
        # Endless valid numbers as uniforms: refused once one more than the
        # call draws has been read.
        feeder = subprocess.Popen(["yes", "0.5"], stdout=subprocess.PIPE)
        try:
            done = subprocess.run(capped + ["--uniforms", "-", path], stdin=feeder.stdout,
                                  capture_output=True, text=True, timeout=60)
            check("endless: uniforms that never end: pflik:badUniforms",
                  done.returncode == 2 and "pflik:badUniforms" in done.stderr
                  and "holds more than the %d uniforms" % n in done.stderr, done.stderr)
        finally:
            feeder.kill()
            feeder.wait()
        # A stream of 4e8 values (3.2 GB of doubles) into a reader that
        # takes one line: written a piece at a time, it ends by SIGPIPE
        # within the capped address space.
        shell = "%s --stream <<< '1 1000000 1 0 0 399 0 0.9 0.5 0 1' | head -1" % " ".join(capped)
        done = subprocess.run(["bash", "-c", "set -o pipefail; " + shell], capture_output=True,
                              text=True, timeout=60)
        check("endless: --stream into head -1 ends by SIGPIPE, not out of memory",
              done.returncode == 141 and done.stderr == "" and len(done.stdout.split()) == 1,
              "exit %d: %s" % (done.returncode, done.stderr))

sys.exit(checks.summary())
