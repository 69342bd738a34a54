#!/usr/bin/env python3
"""Runs the benches in bench/ and writes docs/benchmarks.md from their own output.

    scripts/bench-docs.py [options] [NAME ...]

NAME is a bench (`vm_lua` or `bench_vm_lua`); without names every bench/*.cpp runs. Each run
stores, under docs/bench-output/:
    <bench>.json       Google Benchmark's JSON report (--benchmark_out)
    <bench>.txt        what the program printed on stdout (its console table and its own summary)
    <bench>.meta.json  the command, the date, the machine's load before the run, the time taken,
                       the exit status and, when the run failed, the end of its stderr
and the page is rendered again from every bench's stored output, so a bench not named keeps
its last figures. `--render-only` renders the page from the stored output without running
anything.

Pairing: a case is a baseline when its name holds one of the baseline words of BASELINE_WORDS
(as a word: names are split at capitals, digits and punctuation). Each other case is compared
with the baseline of the same bench that shares the most words with it; among those, the one
sharing the most numbers (arguments included), then the nearest in run order, the one after it
first. A case that shares no word with any baseline is compared with the baselines run after it
(else those before it) by the same numbers-then-nearest order. A case holding one of
UNPAIRED_WORDS stands alone. Ratios are ours / baseline: below 1 ours is faster.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Words (or runs of words) that mark a case as the baseline it is measured against.
BASELINE_WORDS = [
    "baseline", "raw", "plain", "bare", "std", "unordered", "multimap", "memcpy", "malloc",
    "calloc", "lua", "luajit", "zlib", "libpng", "libzip", "open ssl", "shared", "curl", "gmtime",
    "strtod", "stdio", "alone", "container", "floats", "library", "scalar", "bytewise", "pool",
    "hex", "empty", "upper bound", "all pairs", "linear scan", "json c", "read file",
    "method direct", "cache limit", "vector loops", "vector find", "into vector", "copy demo",
    "gl generate", "gl read", "profiling off", "collect every frame", "walk headers",
    "loop of calls", "hand made", "struct member write",
]
# Words of cases that stand alone: they are measured against a budget or their own counters.
UNPAIRED_WORDS = ["step times", "record frame", "warm stream"]
# Words that say nothing about what a case measures.
STOP_WORDS = {"bm", "baseline", "iterations", "real", "manual", "process", "time", "threads",
              "the", "of", "to", "and", "in", "a", "on"}
# Lines of Google Benchmark's own header on stderr (date, program, machine, load).
CONTEXT_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\S+|Running \S+|Run on \(.*|CPU Caches:|  L\d .*|"
                          r"Load Average: .*|\*\*\*WARNING\*\*\* .*)$")
# Lines of the stdout that belong to Google Benchmark's console table rather than to the bench.
TABLE_LINE = re.compile(r"^(-{10,}|Benchmark\s+Time\s+CPU\s+Iterations.*)$")


def words(name):
    """The name's lower-case words and numbers, in order."""
    spaced = re.sub(r"([a-z])([A-Z])", r"\1 \2", name)
    spaced = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1 \2", spaced)
    spaced = re.sub(r"([A-Za-z])([0-9])|([0-9])([A-Za-z])",
                    lambda m: (m.group(1) or m.group(3)) + " " + (m.group(2) or m.group(4)), spaced)
    return [w.lower() for w in re.split(r"[^A-Za-z0-9]+", spaced) if w]


def holds(name, phrases):
    text = " " + " ".join(words(name)) + " "
    return any(" " + w + " " in text for w in phrases)


def is_baseline(name):
    return holds(name, BASELINE_WORDS)


def split_words(name):
    """(words, numbers) of a case name, the words that carry no meaning left out."""
    ws = [w for w in words(name) if w not in STOP_WORDS and (len(w) > 1 or w.isdigit())]
    return ({w for w in ws if not w.isdigit()}, {w for w in ws if w.isdigit()})


def pair(names):
    """For each case name, the baseline case it is compared with (None for baselines and the
    cases left unpaired)."""
    base = [i for i, n in enumerate(names) if is_baseline(n)]
    result = {}
    for i, n in enumerate(names):
        if i in base:
            continue
        if holds(n, UNPAIRED_WORDS):
            result[n] = None
            continue
        w, num = split_words(n)
        scored = []
        for j in base:
            bw, bnum = split_words(names[j])
            scored.append((len(w & bw), len(num & bnum), j))
        best = max((s[0] for s in scored), default=0)
        if best > 0:
            cands = [s for s in scored if s[0] == best]
        else:
            cands = [s for s in scored if s[2] > i] or scored
        if not cands:
            result[n] = None
            continue
        # Most shared numbers, then the nearest, the one run after first.
        cands.sort(key=lambda s: (-s[1], abs(s[2] - i), 0 if s[2] > i else 1))
        result[n] = names[cands[0][2]]
    return result


# ---------------------------------------------------------------------------------------------
# Running

def bench_names():
    return sorted(f[:-4] for f in os.listdir(os.path.join(TOP, "bench")) if f.endswith(".cpp"))


def uptime_text():
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def squeeze(lines):
    """The lines with each run of repeats written once, with its count."""
    out = []
    for line in lines:
        if out and out[-1][0] == line:
            out[-1][1] += 1
        else:
            out.append([line, 1])
    return [l if n == 1 else "%s   (%d times)" % (l, n) for l, n in out]


def run_bench(name, args, out_dir):
    exe = os.path.join(args.build, "bench", "bench_" + name)
    json_path = os.path.join(out_dir, name + ".json")
    cmd = [exe]
    if args.filter:
        cmd.append("--benchmark_filter=" + args.filter)
    if args.min_time is not None:
        cmd.append("--benchmark_min_time=%g" % args.min_time)
    if args.repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % args.repetitions,
                "--benchmark_report_aggregates_only=true"]
    cmd += [a.split("=", 1)[1] for a in args.pass_args if a.split("=", 1)[0] in (name, "bench_" + name)]
    shown = [os.path.relpath(c, TOP) if c.startswith(TOP) else c for c in cmd]
    cmd += ["--benchmark_out=" + json_path, "--benchmark_out_format=json", "--benchmark_color=false"]
    meta = {"bench": name, "command": " ".join(shown), "date": datetime.datetime.now(
        datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"), "uptime": uptime_text()}
    if os.path.exists(json_path):
        os.remove(json_path)
    start = time.monotonic()
    if not os.access(exe, os.X_OK):
        meta.update(status="not built", seconds=0, stderr="%s is not built" % os.path.relpath(exe, TOP))
        stdout = ""
    else:
        work = tempfile.mkdtemp(prefix="bench-docs-")
        try:
            # In a process group of its own, so that a stopped bench takes the programs it
            # started (runners, servers) with it.
            p = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, errors="replace", start_new_session=True)
            try:
                stdout, err = p.communicate(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                stdout, err = p.communicate()
                raise subprocess.TimeoutExpired(cmd, args.timeout, output=stdout, stderr=err)
            finally:
                try:
                    os.killpg(p.pid, signal.SIGKILL)  # whatever it left behind
                except ProcessLookupError:
                    pass
            rc = p.returncode
            meta["status"] = ("ok" if rc == 0 else "exit status %d" % rc if rc > 0 else
                              "killed by signal %d" % -rc)
        except subprocess.TimeoutExpired as e:
            stdout, err = e.output or "", e.stderr or ""
            meta["status"] = "stopped after %d s" % args.timeout
        finally:
            shutil.rmtree(work, ignore_errors=True)
        meta["seconds"] = round(time.monotonic() - start, 1)
        if meta["status"] != "ok":
            meta["stderr"] = "\n".join(squeeze([l for l in err.strip().splitlines()
                                                 if not CONTEXT_LINE.match(l)])[-15:])
            try:
                listed = subprocess.run([exe, "--benchmark_list_tests"] + cmd[1:2] * bool(args.filter),
                                        capture_output=True, text=True, timeout=60).stdout
                meta["cases"] = [l.strip() for l in listed.splitlines() if l.strip() and " " not in l.strip()]
            except (OSError, subprocess.TimeoutExpired):
                pass
    with open(os.path.join(out_dir, name + ".txt"), "w") as f:
        f.write(stdout)
    with open(os.path.join(out_dir, name + ".meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
        f.write("\n")
    return meta


# ---------------------------------------------------------------------------------------------
# Rendering

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
STANDARD_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                 "repetitions", "repetition_index", "threads", "iterations", "real_time",
                 "cpu_time", "time_unit", "label", "aggregate_name", "aggregate_unit",
                 "error_occurred", "error_message"}


def fmt_ns(ns):
    if ns is None:
        return ""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return "%s %s" % (fmt_num(ns / scale), unit)
    return "%s ns" % fmt_num(ns)


def fmt_num(x):
    if x == 0:
        return "0"
    if abs(x) >= 1000:
        return "{:,.0f}".format(x)
    if abs(x) >= 100:
        return "%.0f" % x
    if abs(x) >= 10:
        return "%.1f" % x
    if abs(x) >= 0.01:
        return "%.2f" % x
    return "%.2g" % x


def fmt_counter(key, v):
    if key in ("bytes_per_second", "items_per_second"):
        scaled = v
        for suffix in ("", "k", "M", "G", "T"):
            if abs(scaled) < 1000:
                break
            scaled /= 1000
        return "%s %s%s/s" % (fmt_num(scaled), suffix, "B" if key.startswith("bytes") else " items")
    if isinstance(v, (int, float)) and float(v).is_integer():
        return "%s=%s" % (key, "{:,}".format(int(v)))
    return "%s=%s" % (key, fmt_num(v) if isinstance(v, (int, float)) else v)


def load_cases(json_path):
    """The cases of a report in run order: name -> record with times in ns. Repeated runs are
    summed up by their median."""
    with open(json_path) as f:
        text = f.read()
    try:
        report = json.loads(text)
    except ValueError:
        # A run that was stopped leaves its report open after the last case it finished.
        report = json.loads(text.rstrip().rstrip(",") + "\n  ]\n}\n")
    runs = report.get("benchmarks", [])
    medians = [r for r in runs if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "median"]
    chosen = medians if medians else [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    cases = []
    for r in chosen:
        name = r.get("run_name", r["name"]) if medians else r["name"]
        scale = UNIT_NS.get(r.get("time_unit", "ns"), 1.0)
        case = {"name": name, "error": r.get("error_message") if r.get("error_occurred") else None,
                "real": r.get("real_time", 0) * scale, "cpu": r.get("cpu_time", 0) * scale,
                "iterations": r.get("iterations"),
                "counters": [fmt_counter(k, v) for k, v in r.items() if k not in STANDARD_KEYS],
                "label": r.get("label", "")}
        cases.append(case)
    return cases, report.get("context", {})


def header_comment(name):
    """The bench file's opening comment, as one line."""
    lines = []
    with open(os.path.join(TOP, "bench", name + ".cpp")) as f:
        for line in f:
            s = line.strip()
            if not s.startswith("//"):
                break
            lines.append(s[2:].strip())
    return " ".join(l for l in lines if l)


ANSI = re.compile(r"\x1b\[[0-9;]*m")
CONSOLE_ROW = re.compile(r"^(?P<name>\S+)\s+(?P<real>[\d.]+) (?P<ru>ns|us|ms|s)\s+(?P<cpu>[\d.]+) (?P<cu>ns|us|ms|s)"
                         r"\s+(?P<iterations>\d+)(?P<rest>.*)$")


def console_cases(stdout):
    """The cases of Google Benchmark's console table, for a run whose JSON report lacks them (a
    run stopped before it wrote its report)."""
    cases = []
    for line in ANSI.sub("", stdout).splitlines():
        m = CONSOLE_ROW.match(line.rstrip())
        if m:
            cases.append({"name": m["name"], "error": None, "iterations": int(m["iterations"]),
                          "real": float(m["real"]) * UNIT_NS[m["ru"]], "cpu": float(m["cpu"]) * UNIT_NS[m["cu"]],
                          "counters": m["rest"].split(), "label": ""})
    return cases


AGGREGATE_SUFFIX = re.compile(r"^(_mean|_median|_stddev|_cv)?(\s|$)")
ROW_TIMES = re.compile(r"^(_mean|_median|_stddev|_cv)?\s+[\d.]+ (ns|us|ms|s)\s+[\d.]+ (ns|us|ms|s)\s+\d+")


def named_after(text, names):
    """Whether the text starts with one of the case names (or its aggregate's name)."""
    return any(text.startswith(n) and AGGREGATE_SUFFIX.match(text[len(n):]) for n in names)


def is_row_of(line, names):
    """A row of Google Benchmark's console table for one of the cases (its name, then its times with
    their units); a bench's own summary line that starts with a case's name is not one."""
    return any(line.startswith(n) and ROW_TIMES.match(line[len(n):]) for n in names)


def own_lines(stdout, cases):
    """What the bench printed besides Google Benchmark's console table."""
    names = sorted((c["name"] for c in cases), key=len, reverse=True)
    kept = []
    for line in ANSI.sub("", stdout).splitlines():
        s = line.rstrip()
        if TABLE_LINE.match(s.strip()) or (s and is_row_of(s, names)):
            continue
        kept.append(s)
    while kept and not kept[0].strip():
        kept.pop(0)
    while kept and not kept[-1].strip():
        kept.pop()
    return kept


def ratio(a, b):
    return "%.2f" % (a / b) if a and b else ""


def cell(text):
    return text.replace("|", "\\|")


def render_bench(name, out_dir):
    meta_path = os.path.join(out_dir, name + ".meta.json")
    json_path = os.path.join(out_dir, name + ".json")
    out = ["## bench_%s" % name, "", "How measured: " + header_comment(name), ""]
    if not os.path.exists(meta_path):
        out += ["Not run yet: `scripts/bench-docs.py %s`." % name, ""]
        return out
    with open(meta_path) as f:
        meta = json.load(f)
    out += ["Command: `%s`  " % meta["command"],
            "Run: %s, %s s; load before the run: %s" % (meta["date"], fmt_num(meta.get("seconds", 0)),
                                                        meta.get("uptime", "") or "unknown"), ""]
    if meta.get("status") != "ok":
        out += ["**The run failed (%s).** The cases it finished are below; the end of its stderr:"
                % meta.get("status"), "", "```"]
        out += [l for l in (meta.get("stderr") or "(nothing)").splitlines() if not CONTEXT_LINE.match(l)]
        out += ["```", ""]
    cases = []
    if os.path.exists(json_path):
        try:
            cases, _ = load_cases(json_path)
        except (ValueError, KeyError):
            out += ["Its JSON report could not be read.", ""]
    stdout_path = os.path.join(out_dir, name + ".txt")
    stdout = ""
    if os.path.exists(stdout_path):
        with open(stdout_path) as f:
            stdout = f.read()
    known = {c["name"] for c in cases}
    cases += [c for c in console_cases(stdout) if not named_after(c["name"], known)]
    if cases:
        names = [c["name"] for c in cases]
        by_name = {c["name"]: c for c in cases}
        pairs = pair(names)
        used = {b for b in pairs.values() if b}
        out += ["| case | ours wall | ours CPU | baseline | baseline wall | baseline CPU | ratio wall | ratio CPU | counters |",
                "|---|---:|---:|---|---:|---:|---:|---:|---|"]
        for c in cases:
            n = c["name"]
            extra = ", ".join(c["counters"] + ([c["label"]] if c["label"] else []))
            if c["error"]:
                extra = "error: " + c["error"]
            if n in pairs:
                b = by_name.get(pairs[n]) if pairs[n] else None
                out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    cell(n), fmt_ns(c["real"]), fmt_ns(c["cpu"]), cell(b["name"]) if b else "—",
                    fmt_ns(b["real"]) if b else "", fmt_ns(b["cpu"]) if b else "",
                    ratio(c["real"], b["real"]) if b else "", ratio(c["cpu"], b["cpu"]) if b else "",
                    cell(extra)))
            elif n not in used:
                out.append("| %s *(baseline, unpaired)* | | | | %s | %s | | | %s |" % (
                    cell(n), fmt_ns(c["real"]), fmt_ns(c["cpu"]), cell(extra)))
        out.append("")
    missing = [n for n in meta.get("cases", []) if n not in {c["name"] for c in cases}]
    if missing and meta.get("status") != "ok":
        out += ["Not finished: " + ", ".join("`%s`" % n for n in missing) + ".", ""]
    printed = own_lines(stdout, cases)
    if printed:
        out += ["What it printed after its runs:", "", "```"] + printed + ["```", ""]
    return out


def render(out_dir, page):
    names = bench_names()
    metas = {}
    for n in names:
        p = os.path.join(out_dir, n + ".meta.json")
        if os.path.exists(p):
            with open(p) as f:
                metas[n] = json.load(f)
    total = sum(m.get("seconds", 0) for m in metas.values())
    failed = [n for n, m in metas.items() if m.get("status") != "ok"]
    lines = [
        "# Benchmarks",
        "",
        "Every figure on this page comes from the benches in `bench/` (one Google Benchmark program",
        "per hot path, `build/bench/bench_<name>`), each measuring the engine against a baseline in the",
        "same run. The page is written by `scripts/bench-docs.py` from the benches' own output,",
        "kept in `docs/bench-output/`; nothing on it is typed by hand.",
        "",
        "```sh",
        "scripts/build.sh $(cd bench && ls *.cpp | sed 's/^/bench_/; s/\\.cpp$//')   # build the benches",
        "scripts/bench-docs.py                  # run every bench and write this page",
        "scripts/bench-docs.py fonts tiles      # run two benches again; the others keep their figures",
        "scripts/bench-docs.py --render-only    # write the page again from docs/bench-output/",
        "scripts/bench-docs.py --min-time 0.1 --pass gc_churn=--frames=1000   # a shorter run",
        "```",
        "",
        "`--repetitions N` repeats each case and shows medians; `--timeout S` (default 1800) stops a",
        "bench that runs longer, and the page keeps the cases it finished.",
        "",
        "Columns: *wall* and *CPU* are Google Benchmark's real and CPU time per iteration (the median",
        "of the repetitions when the run repeats); *ratio* is ours / baseline, so below 1 ours is",
        "faster; *counters* are what the bench reports beside its times. A case is a baseline when",
        "its name holds one of the script's baseline words (`Baseline`, `Raw`, `Plain`, `Bare`, `Std`,",
        "`Unordered`, `Memcpy`, `Lua`, a library's name, ...). Each other case is set against the",
        "baseline of the same bench whose name shares the most words with its own, then the most",
        "numbers, then the nearest in run order; a case sharing no word with any baseline is set",
        "against the nearest one run after it (else before it). A few cases stand alone (the",
        "collector's step times, the recorder's frame, the warm particle stream): they report against",
        "a budget or through their counters. Where a bench prints its own summary (medians, ratios",
        "of its own), it follows the table as printed.",
        "",
        "Each bench's figures and its baseline's come from one run on one machine: read a ratio",
        "against its own baseline, and the load average before the run (given with it) for how busy",
        "the machine was.",
        "",
        "Runs on this page: %d of %d benches, %s s of running in all%s." % (
            len(metas), len(names), fmt_num(total),
            ("; failed: " + ", ".join("bench_" + n for n in sorted(failed))) if failed else ""),
        "",
    ]
    lines += ["| bench | run | seconds | load average before |", "|---|---|---:|---|"]
    for n in names:
        m = metas.get(n)
        load = re.search(r"load average: (.*)", m.get("uptime", "")) if m else None
        lines.append("| [bench_%s](#bench_%s) | %s | %s | %s |" % (
            n, n, (m.get("status", "") + ", " + m.get("date", "")) if m else "not run",
            fmt_num(m.get("seconds", 0)) if m else "", load.group(1) if load else ""))
    lines.append("")
    for n in names:
        lines += render_bench(n, out_dir)
    with open(page, "w") as f:
        f.write("\n".join(lines).rstrip() + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("names", nargs="*", help="benches to run (default: all)")
    ap.add_argument("--build", default=os.environ.get("KV_BUILD_DIR", os.path.join(TOP, "build")),
                    help="build folder holding bench/bench_<name> (default $KV_BUILD_DIR or build/)")
    ap.add_argument("--min-time", type=float, default=None,
                    help="--benchmark_min_time for each case, in seconds (shorter runs, noisier)")
    ap.add_argument("--repetitions", type=int, default=1, help="repetitions of each case; medians are shown")
    ap.add_argument("--filter", default=None, help="--benchmark_filter for every bench run")
    ap.add_argument("--pass", dest="pass_args", action="append", default=[], metavar="NAME=ARG",
                    help="an argument for one bench only, e.g. --pass gc_churn=--frames=1000 (repeatable)")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds a bench may run (default 1800)")
    ap.add_argument("--render-only", action="store_true", help="render the page from the stored output")
    ap.add_argument("--out", default=os.path.join(TOP, "docs", "bench-output"), help=argparse.SUPPRESS)
    ap.add_argument("--page", default=os.path.join(TOP, "docs", "benchmarks.md"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if not args.render_only:
        known = bench_names()
        names = [n[6:] if n.startswith("bench_") else n for n in args.names] or known
        unknown = [n for n in names if n not in known]
        if unknown:
            sys.exit("no such bench: " + ", ".join(unknown))
        start = time.monotonic()
        for i, n in enumerate(names, 1):
            print("[%d/%d] bench_%s ..." % (i, len(names), n), end=" ", flush=True)
            meta = run_bench(n, args, args.out)
            print("%s, %s s" % (meta["status"], fmt_num(meta.get("seconds", 0))), flush=True)
            render(args.out, args.page)
        print("%d benches in %.0f s" % (len(names), time.monotonic() - start))
    render(args.out, args.page)
    print("wrote " + os.path.relpath(args.page, TOP))


if __name__ == "__main__":
    main()
