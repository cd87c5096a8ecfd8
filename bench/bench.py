#!/usr/bin/env python3
"""Times the generator against its references on synthetic audit logs.

Cases:
  standard  logs of --sizes lines drawn from 1000 distinct denials, the
            catalogue from the installed headers; also audit2allow -i LOG and
            audit2allow -R -i LOG.
  diverse   logs of --diverse-sizes lines drawn from 10500 distinct rule texts
            on 5300 distinct rule heads (several permission groups per head),
            the same catalogue.
  one-type  the largest diverse log with a catalogue of 6000 lines that all
            mention one type (bench/gen_catalogue.py), so that every line is
            matched and every interface selected.
  many-domains  a log of the largest diverse size and shape whose type of the
            one-type case is also denied to 300 domains more for file and
            dir, with the catalogue from the headers.

For each log: a full quorlin-generate run (empty working log), a second run on
the same unchanged log, and `grep -c denied` on the log, with wall time, peak
memory (maximum resident set of the process) and ratios. With
--baseline-generate, an earlier build is timed on the same logs in the same
run, and its module must be byte for byte the same. With --dialog-bench, the
dialog's green button is timed on the largest diverse log, with both
catalogues (bench/dialog_bench.cpp; needs root for a private mount
namespace, since the dialog reads /var/log/audit/audit.log). Prints Markdown
tables and writes them to the results file. Called by bench/run.sh.
"""
import argparse
import datetime
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent

DIVERSE = dict(distinct=10500, heads=5300, hot_type="var_t")
MANY_DOMAINS = dict(DIVERSE, hot_domains=300)
ONE_TYPE_LINES = 6000


def measure(argv, cwd=None, prepare=None, repeat=1):
    """Best wall time of `repeat` runs (seconds) and the largest peak RSS (MiB)."""
    best, peak = None, 0.0
    for _ in range(repeat):
        if prepare:
            prepare()
        # /usr/bin/time reports the peak of the command alone (a child forked
        # from this script would count the script's own memory until exec).
        # Standard output goes to a file: GNU grep stops at the first match
        # when its output is /dev/null.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
                tempfile.NamedTemporaryFile("r") as rss:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *map(str, argv)], cwd=cwd,
                                  stdout=out, stderr=err)
            wall = time.perf_counter() - start
            if proc.returncode != 0 and not (argv[0] == "grep" and proc.returncode == 1):
                err.seek(0)
                text = err.read().decode(errors="replace")
                sys.exit(f"bench: {' '.join(map(str, argv))} failed ({proc.returncode}):\n{text[-2000:]}")
            kib = int(rss.read().split()[-1])
        best = wall if best is None else min(best, wall)
        peak = max(peak, kib / 1024.0)
    return best, peak


def fmt_time(s):
    return f"{s:.3f}" if s < 10 else f"{s:.1f}"


def cell(m):
    return "skipped" if m is None else f"{fmt_time(m[0])} s / {m[1]:.1f} MB"


def ratio(a, b):
    return "–" if a is None or b is None or b[0] <= 0 else f"{a[0] / b[0]:.3g}"


def make_log(path, lines, seed, distinct=1000, heads=None, hot_type=None, hot_domains=0):
    """Writes the log once; returns (denials, distinct texts, distinct heads)."""
    argv = [sys.executable, HERE / "gen_audit_log.py", "--lines", str(lines), "--distinct", str(distinct),
            "--seed", str(seed), path]
    if heads:
        argv += ["--heads", str(heads)]
    if hot_type:
        argv += ["--hot-type", hot_type]
    if hot_domains:
        argv += ["--hot-domains", str(hot_domains)]
    note = subprocess.run(argv, check=True, capture_output=True, text=True).stderr
    m = re.search(r"(\d+) denials of (\d+) distinct, (\d+) distinct heads", note)
    if not m:
        sys.exit(f"bench: unexpected output of gen_audit_log.py: {note}")
    return int(m.group(1)), int(m.group(2)), int(m.group(3))


def best(a, b):
    """The better of two measures: the shorter time, the larger peak."""
    return b if a is None else (min(a[0], b[0]), max(a[1], b[1]))


def time_generator(binary, log, catalogue, run, repeat):
    """First and second run of one generator binary in `run`; returns both and the module.

    First and second runs take turns, so that a slower or faster spell of
    the machine falls on both alike."""
    if run.exists():
        shutil.rmtree(run)
    run.mkdir()
    shutil.copy(catalogue, run / "dravik_interface.csv")
    wlog = run / "audit_log_mine_must_be_here"
    gen = [binary, "--audit-log", str(log)]

    def fresh():
        wlog.write_bytes(b"")

    first = second = module = None
    for _ in range(repeat):
        first = best(first, measure(gen, cwd=run, prepare=fresh))
        wlog_after = wlog.read_bytes()
        this_module = (run / "my_policy_by_quorlin.te").read_bytes()
        if module is not None and this_module != module:
            sys.exit(f"bench: two first runs of {binary} wrote different modules")
        module = this_module
        second = best(second, measure(gen, cwd=run))
        if wlog.read_bytes() != wlog_after:
            sys.exit(f"bench: the second run of {binary} changed the working log")
        if (run / "my_policy_by_quorlin.te").read_bytes() != module:
            sys.exit(f"bench: the second run of {binary} wrote another module")
    if not module.startswith(b"####"):
        sys.exit("bench: the generator wrote no module:\n" + module.decode(errors="replace")[:500])
    return first, second, module


def time_dialog(binary, log, catalogue, work, repeat):
    """The dialog bench in a private mount namespace that shows `log` as the audit log."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("bench: the dialog is timed only as root (private mount namespace)", file=sys.stderr)
        return None
    base = work / "dialog"
    if base.exists():
        shutil.rmtree(base)
    (base / "log" / "audit").mkdir(parents=True)
    try:
        os.link(log, base / "log" / "audit" / "audit.log")
    except OSError:
        shutil.copy(log, base / "log" / "audit" / "audit.log")
    (base / "run").mkdir()
    shutil.copy(catalogue, base / "run" / "dravik_interface.csv")
    (base / "run" / "audit_log_mine_must_be_here").write_bytes(b"")
    # Without /var/log/audit there is no mount point for it: a private
    # /var/log holding only audit/ stands in, seen inside the namespace alone.
    if os.path.isdir("/var/log/audit"):
        source, target = base / "log" / "audit", "/var/log/audit"
    else:
        source, target = base / "log", "/var/log"
    script = 'set -e; mount --bind "$1" "$2"; cd "$3"; exec "$4" --repeat "$5"'
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.run(["unshare", "-m", "--propagation", "private", "bash", "-c", script, "_", str(source),
                           target, str(base / "run"), str(binary), str(repeat)],
                          capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit(f"bench: {binary} failed ({proc.returncode}):\n{proc.stderr[-2000:]}")
    result = {}
    for line in proc.stdout.splitlines():
        name, value = line.split()
        result[name] = float(value)
    module = (base / "run" / "my_policy_by_quorlin.te").read_bytes()
    shutil.rmtree(base)
    return result, module


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--generate", required=True, help="quorlin-generate")
    ap.add_argument("--catalogue", required=True, help="catalogue file (may be empty)")
    ap.add_argument("--catalogue-note", default="")
    ap.add_argument("--work", required=True)
    ap.add_argument("--cases", default="standard,diverse,one-type,many-domains")
    ap.add_argument("--sizes", default="10000,100000,1000000", help="lines of the standard logs")
    ap.add_argument("--diverse-sizes", default="300000,1000000", help="lines of the diverse logs")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=3, help="runs of the fast commands; the best counts")
    ap.add_argument("--audit2allow-max", type=int, default=None,
                    help="skip audit2allow on logs with more lines than this")
    ap.add_argument("--policy", required=True, help="binary policy for audit2allow -p")
    ap.add_argument("--interface-info", required=True, help="sepolgen-ifgen output for audit2allow -R")
    ap.add_argument("--baseline-generate", default=None, help="an earlier quorlin-generate to compare with")
    ap.add_argument("--baseline-note", default="the earlier build")
    ap.add_argument("--dialog-bench", default=None, help="quorlin-dialog-bench")
    ap.add_argument("--baseline-dialog-bench", default=None, help="quorlin-dialog-bench of the earlier build")
    ap.add_argument("--results", required=True)
    args = ap.parse_args()

    work = pathlib.Path(args.work)
    cases = args.cases.split(",")
    rows = []
    dialogs = []

    one_type = None
    if "one-type" in cases:
        one_type = work / "one-type.csv"
        subprocess.run([sys.executable, HERE / "gen_catalogue.py", "--lines", str(ONE_TYPE_LINES), "--type",
                        DIVERSE["hot_type"], "--seed", str(args.seed), one_type], check=True, capture_output=True)

    jobs = []
    if "standard" in cases:
        jobs += [("standard", int(s)) for s in args.sizes.split(",")]
    diverse_sizes = [int(s) for s in args.diverse_sizes.split(",")]
    if "diverse" in cases:
        jobs += [("diverse", n) for n in diverse_sizes]
    if "one-type" in cases:
        jobs += [("one-type", max(diverse_sizes))]
    if "many-domains" in cases:
        jobs += [("many-domains", max(diverse_sizes))]

    logs = {}  # path -> (denials, distinct texts, distinct heads)
    for case, n in jobs:
        shape = {"standard": {}, "many-domains": MANY_DOMAINS}.get(case, DIVERSE)
        log = work / ({"standard": "audit", "many-domains": "many"}.get(case, "diverse") + f"-{n}.log")
        if log not in logs:
            logs[log] = make_log(log, n, args.seed, **shape)
        denials, texts, heads = logs[log]
        size_mb = log.stat().st_size / 1e6
        catalogue = one_type if case == "one-type" else pathlib.Path(args.catalogue)

        grep = measure(["grep", "-c", "denied", str(log)], repeat=args.repeat)
        first, second, module = time_generator(args.generate, log, catalogue, work / "run", args.repeat)
        rules = sum(1 for l in module.splitlines() if l.startswith(b"allow "))
        calls = sum(1 for l in module.splitlines() if l.endswith(b")"))
        base = None
        if args.baseline_generate:
            b_first, b_second, b_module = time_generator(args.baseline_generate, log, catalogue, work / "run-base",
                                                         args.repeat)
            if b_module != module:
                sys.exit(f"bench: {args.baseline_generate} wrote another module on {log.name} ({case})")
            base = (b_first, b_second)
        a2a = a2a_r = None
        if case == "standard" and (args.audit2allow_max is None or n <= args.audit2allow_max):
            a2a = measure(["audit2allow", "-p", args.policy, "-i", str(log)])
            a2a_r = measure(["audit2allow", "-p", args.policy, "-R", "--interface-info", args.interface_info,
                             "-i", str(log)])
        rows.append(dict(case=case, n=n, size=size_mb, denials=denials, texts=texts, heads=heads, grep=grep,
                         first=first, second=second, base=base, a2a=a2a, a2a_r=a2a_r, rules=rules, calls=calls))

        if args.dialog_bench and case in ("diverse", "one-type") and n == max(diverse_sizes):
            d, d_module = time_dialog(args.dialog_bench, log, catalogue, work, args.repeat) or (None, None)
            if d is not None:
                if d_module != module:
                    sys.exit(f"bench: the dialog wrote another module than quorlin-generate on {log.name}")
                d_base = None
                if args.baseline_dialog_bench:
                    d_base, b_module = time_dialog(args.baseline_dialog_bench, log, catalogue, work, args.repeat)
                    if b_module != module:
                        sys.exit("bench: the earlier dialog wrote another module")
                dialogs.append(dict(case=case, n=n, headless=first, d=d, base=d_base,
                                    base_headless=base[0] if base else None))
        print(f"bench: {case} {n} lines done", file=sys.stderr)

    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    out = []
    out.append("# Benchmark: quorlin-generate against grep and audit2allow")
    out.append("")
    out.append(f"Measured {datetime.date.today().isoformat()} on {os.cpu_count()} cores ({cpu}), warm page cache, "
               f"synthetic logs from bench/gen_audit_log.py (seed {args.seed}, a third of the lines denials). "
               f"Cases: standard = 1000 distinct denials; diverse = {DIVERSE['distinct']} distinct rule texts on "
               f"{DIVERSE['heads']} distinct rule heads; one-type = the largest diverse log with a catalogue of "
               f"{ONE_TYPE_LINES} lines that all mention {DIVERSE['hot_type']} (bench/gen_catalogue.py); many-domains = "
               f"the diverse shape with {DIVERSE['hot_type']} denied to {MANY_DOMAINS['hot_domains']} domains more. "
               f"Catalogue of the other cases: {args.catalogue_note}. "
               f"Each cell: wall time / peak resident memory, best of {args.repeat} runs "
               f"(audit2allow one run). Produced by `bash bench/run.sh`.")
    out.append("")
    head = ("| case | lines | log MB | denials | distinct heads / texts | allow lines / calls | grep -c denied | "
            "generator, first run | generator, second run | first / grep | second / first |")
    rule = "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    if args.baseline_generate:
        head += " before: first run | before: second run | before: first / grep |"
        rule += "---:|---:|---:|"
    out.append(head)
    out.append(rule)
    for r in rows:
        line = (f"| {r['case']} | {r['n']:,} | {r['size']:.1f} | {r['denials']:,} | {r['heads']:,} / {r['texts']:,} | "
                f"{r['rules']:,} / {r['calls']:,} | {cell(r['grep'])} | {cell(r['first'])} | {cell(r['second'])} | "
                f"{ratio(r['first'], r['grep'])} | {ratio(r['second'], r['first'])} |")
        if args.baseline_generate:
            b = r["base"]
            line += f" {cell(b[0])} | {cell(b[1])} | {ratio(b[0], r['grep'])} |"
        out.append(line)
    out.append("")
    if args.baseline_generate:
        out.append(f"Before: {args.baseline_note}, timed in the same run on the same logs; its modules are byte "
                   "for byte the same.")
        out.append("")

    a2a_rows = [r for r in rows if r["a2a"] is not None]
    if a2a_rows:
        out.append("| case | lines | generator, first run | audit2allow | audit2allow -R | first / audit2allow -R |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for r in a2a_rows:
            out.append(f"| {r['case']} | {r['n']:,} | {cell(r['first'])} | {cell(r['a2a'])} | {cell(r['a2a_r'])} | "
                       f"{ratio(r['first'], r['a2a_r'])} |")
        out.append("")

    if dialogs:
        out.append("The dialog's green button (bench/dialog_bench.cpp, offscreen platform, best of "
                   f"{args.repeat}): from the click to the slot's return with the module in textEdit1, on an "
                   "emptied working log (first run) and on the unchanged one (second run), and a first-run click "
                   "until the events it left (layout, painting) are handled; the generator run "
                   "alone and the filling of the pane alone (as the slot fills it, and with setPlainText), in "
                   "the same process; headless = quorlin-generate, first run, from the table above.")
        out.append("")
        head = ("| case | lines | click, first run | click, second run | click until painted | generator alone | "
                "pane alone | pane alone, setPlainText | headless | click / headless |")
        rule = "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        if any(d["base"] for d in dialogs):
            head += " before: click | before: pane alone | before: click / headless |"
            rule += "---:|---:|---:|"
        out.append(head)
        out.append(rule)
        for d in dialogs:
            x = d["d"]
            line = (f"| {d['case']} | {d['n']:,} | {fmt_time(x['click'])} s | {fmt_time(x['click_second'])} s | "
                    f"{fmt_time(x['click_shown'])} s | "
                    f"{fmt_time(x['generator'])} s | {fmt_time(x['pane'])} s | {fmt_time(x['pane_plain'])} s | "
                    f"{fmt_time(d['headless'][0])} s | "
                    f"{x['click'] / d['headless'][0]:.3g} |")
            if d["base"]:
                b = d["base"]
                bh = d["base_headless"]
                line += (f" {fmt_time(b['click'])} s | {fmt_time(b['pane'])} s | "
                         f"{(b['click'] / bh[0]) if bh else float('nan'):.3g} |")
            out.append(line)
        out.append("")

    out.append("Targets at 1,000,000 lines with the catalogue from the installed headers: first / grep ≤ 5 (diverse), "
               "≤ 20 (standard); first / audit2allow -R ≤ 0.01; second / first ≤ 1; peak memory < 60 MB (diverse "
               "and one-type) and not growing with the number of lines (diverse 300,000 against 1,000,000, the "
               "same distinct denials); click / headless ≤ 1.5.")
    text = "\n".join(out) + "\n"
    print(text)
    pathlib.Path(args.results).write_text(text)


if __name__ == "__main__":
    main()
