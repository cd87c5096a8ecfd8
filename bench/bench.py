#!/usr/bin/env python3
"""Times the generator against its references on synthetic audit logs.

For each size: a full quorlin-generate run (empty working log, the catalogue
given), a second run on the same unchanged log, `grep -c denied` on the log,
and `audit2allow -i LOG` and `audit2allow -R -i LOG`. Prints wall time, peak
memory (maximum resident set of the process) and the ratios as a Markdown
table and writes it to the results file. Called by bench/run.sh.
"""
import argparse
import datetime
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--generate", required=True, help="quorlin-generate")
    ap.add_argument("--catalogue", required=True, help="catalogue file (may be empty)")
    ap.add_argument("--catalogue-note", default="")
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--distinct", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=3, help="runs of the fast commands; the best counts")
    ap.add_argument("--audit2allow-max", type=int, default=None,
                    help="skip audit2allow on logs with more lines than this")
    ap.add_argument("--policy", required=True, help="binary policy for audit2allow -p")
    ap.add_argument("--interface-info", required=True, help="sepolgen-ifgen output for audit2allow -R")
    ap.add_argument("--results", required=True)
    args = ap.parse_args()

    work = pathlib.Path(args.work)
    rows = []
    for n in [int(s) for s in args.sizes.split(",")]:
        log = work / f"audit-{n}.log"
        subprocess.run([sys.executable, HERE / "gen_audit_log.py", "--lines", str(n), "--distinct",
                        str(args.distinct), "--seed", str(args.seed), log], check=True)
        denials = int(subprocess.run(["grep", "-c", "denied", log], capture_output=True, text=True).stdout)
        size_mb = log.stat().st_size / 1e6

        run = work / f"run-{n}"
        run.mkdir()
        shutil.copy(args.catalogue, run / "dravik_interface.csv")
        wlog = run / "audit_log_mine_must_be_here"
        gen = [args.generate, "--audit-log", str(log)]

        def fresh():
            wlog.write_bytes(b"")

        grep_t, grep_m = measure(["grep", "-c", "denied", str(log)], repeat=args.repeat)
        first_t, first_m = measure(gen, cwd=run, prepare=fresh, repeat=args.repeat)
        module1 = (run / "my_policy_by_quorlin.te").read_bytes()
        wlog_after = wlog.read_bytes()
        second_t, second_m = measure(gen, cwd=run, repeat=args.repeat)
        if wlog.read_bytes() != wlog_after:
            sys.exit("bench: the second run changed the working log")
        if (run / "my_policy_by_quorlin.te").read_bytes() != module1:
            sys.exit("bench: the second run wrote another module")
        if not module1.startswith(b"####"):
            sys.exit("bench: the generator wrote no module:\n" + module1.decode(errors="replace")[:500])
        rules = sum(1 for l in module1.splitlines() if l.startswith(b"allow "))
        calls = sum(1 for l in module1.splitlines() if l.endswith(b")"))

        a2a = a2a_r = None
        if args.audit2allow_max is None or n <= args.audit2allow_max:
            a2a = measure(["audit2allow", "-p", args.policy, "-i", str(log)])
            a2a_r = measure(["audit2allow", "-p", args.policy, "-R", "--interface-info", args.interface_info,
                             "-i", str(log)])
        rows.append(dict(n=n, size=size_mb, denials=denials, grep=(grep_t, grep_m), first=(first_t, first_m),
                         second=(second_t, second_m), a2a=a2a, a2a_r=a2a_r, rules=rules, calls=calls))
        print(f"bench: {n} lines done", file=sys.stderr)

    def cell(m):
        return "skipped" if m is None else f"{fmt_time(m[0])} s / {m[1]:.1f} MB"

    def ratio(a, b):
        return "–" if a is None or b is None or b[0] <= 0 else f"{a[0] / b[0]:.3g}"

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
    out.append(f"Measured {datetime.date.today().isoformat()} on {os.cpu_count()} cores ({cpu}), "
               f"warm page cache, synthetic logs from bench/gen_audit_log.py (seed {args.seed}, "
               f"{args.distinct} distinct denials, a third of the lines denials). "
               f"Catalogue: {args.catalogue_note}. "
               f"Each cell: wall time / peak resident memory; fast commands best of {args.repeat} runs, "
               f"audit2allow one run. Produced by `bash bench/run.sh`.")
    out.append("")
    out.append("| lines | log MB | denials | allow lines / calls | grep -c denied | generator, first run | "
               "generator, second run | audit2allow | audit2allow -R | first / grep | first / audit2allow -R | "
               "second / first |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        out.append(f"| {r['n']:,} | {r['size']:.1f} | {r['denials']:,} | {r['rules']} / {r['calls']} | "
                   f"{cell(r['grep'])} | {cell(r['first'])} | {cell(r['second'])} | {cell(r['a2a'])} | "
                   f"{cell(r['a2a_r'])} | {ratio(r['first'], r['grep'])} | {ratio(r['first'], r['a2a_r'])} | "
                   f"{ratio(r['second'], r['first'])} |")
    out.append("")
    out.append("Targets at 1,000,000 lines with the full catalogue: first / grep ≤ 20, "
               "first / audit2allow -R ≤ 0.01, second / first ≤ 1, peak memory < 100 MB and not growing "
               "with the number of lines.")
    text = "\n".join(out) + "\n"
    print(text)
    pathlib.Path(args.results).write_text(text)


if __name__ == "__main__":
    main()
