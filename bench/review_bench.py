#!/usr/bin/env python3
"""Times the review and the catalogue build against their references.

  review of each real log   quorlin-generate --review-only against the plain
                            --no-policy run of the same log (best of
                            --repeat each), in fresh working folders with the
                            catalogue of the installed headers;
  review of the diverse 1,000,000-line log  wall time, the maximum resident
                            memory of quorlin-generate and of its largest m4
                            child (an m4 on PATH that records each one's);
  catalogue                 quorlin-catalogue with the policy check against
                            sepolgen-ifgen -p POLICY -i HEADERS -o FILE on the
                            same headers.

With --baseline-generate and --baseline-catalogue an earlier build is timed
in the same run as "before". Writes Markdown tables to --results (appends
to the file bench.py wrote) and prints them. Called by bench/run.sh.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import bench  # noqa: E402


def fresh_run(work, catalogue):
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shutil.copy(catalogue, work / "dravik_interface.csv")
    (work / "audit_log_mine_must_be_here").write_bytes(b"")


def timed(argv, work, catalogue, repeat, env=None):
    """Best wall time and largest peak memory of `repeat` runs, each in a fresh folder."""
    best = None
    for _ in range(repeat):
        fresh_run(work, catalogue)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
                tempfile.NamedTemporaryFile("r") as rss:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *map(str, argv)], cwd=work,
                                  stdout=out, stderr=err, env=env)
            wall = time.perf_counter() - start
            if proc.returncode != 0:
                err.seek(0)
                sys.exit(f"review_bench: {' '.join(map(str, argv))} failed ({proc.returncode}):\n"
                         f"{err.read().decode(errors='replace')[-2000:]}")
            kib = int(rss.read().split()[-1])
        best = bench.best(best, (wall, kib / 1024.0))
    return best


def m4_recorder(folder):
    """An m4 that runs the real one under /usr/bin/time and records its peak memory."""
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "m4-rss.log"
    script = folder / "m4"
    real = shutil.which("m4")
    script.write_text(f'#!/bin/sh\nexec /usr/bin/time -a -o "{log}" -f "%M" "{real}" "$@"\n')
    script.chmod(0o755)
    return folder, log


def largest_child(log):
    values = [int(v) for v in log.read_text().split()] if log.exists() else []
    return max(values) / 1024.0 if values else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--generate", required=True)
    ap.add_argument("--catalogue-bin", required=True, help="quorlin-catalogue")
    ap.add_argument("--catalogue", required=True, help="catalogue of the installed headers")
    ap.add_argument("--real-logs", required=True)
    ap.add_argument("--diverse-log", required=True, help="the diverse 1,000,000-line log")
    ap.add_argument("--policy", required=True)
    ap.add_argument("--headers", default="/usr/share/selinux/devel/include")
    ap.add_argument("--work", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--baseline-generate", default=None)
    ap.add_argument("--baseline-catalogue", default=None)
    ap.add_argument("--baseline-note", default="the earlier build")
    ap.add_argument("--results", required=True)
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    logs = sorted(pathlib.Path(args.real_logs).glob("*.log"))

    if not pathlib.Path(args.diverse_log).exists():
        bench.make_log(args.diverse_log, 1000000, 1, **bench.DIVERSE)
    builds = [("after", args.generate, args.catalogue_bin)]
    if args.baseline_generate:
        builds.insert(0, ("before", args.baseline_generate, args.baseline_catalogue))

    out = ["## The review and the catalogue build", ""]
    # Real logs: the review against the plain run of the same log.
    rows = []
    for log in logs:
        row = {"log": log.stem}
        for name, generate, _ in builds:
            # An earlier build may not know --no-policy: its plain run is then the plain run.
            knows = "--no-policy" in subprocess.run([generate, "--help"], capture_output=True, text=True).stdout
            no_policy = ["--no-policy"] if knows else []
            row[name + " plain"] = timed([generate, "--audit-log", log, *no_policy], work / "run", args.catalogue,
                                         args.repeat)
            row[name + " review"] = timed([generate, "--audit-log", log, "--review-only"], work / "run",
                                          args.catalogue, args.repeat)
        rows.append(row)
        print(f"review_bench: {log.stem} done", file=sys.stderr)
    head = "| log | plain run (--no-policy) | review (--review-only) | review / plain |"
    rule = "|---|---:|---:|---:|"
    if args.baseline_generate:
        head += " before: plain run | before: review | before: review / plain |"
        rule += "---:|---:|---:|"
    out += [head, rule]
    for r in rows:
        line = (f"| {r['log']} | {bench.cell(r['after plain'])} | {bench.cell(r['after review'])} | "
                f"{bench.ratio(r['after review'], r['after plain'])} |")
        if args.baseline_generate:
            line += (f" {bench.cell(r['before plain'])} | {bench.cell(r['before review'])} | "
                     f"{bench.ratio(r['before review'], r['before plain'])} |")
        out.append(line)
    out.append("")

    # The diverse 1,000,000-line log: time and memory, of the program and of its largest m4.
    out.append("| review of the diverse 1,000,000-line log | wall time | quorlin-generate peak memory "
               "| largest m4 child |")
    out.append("|---|---:|---:|---:|")
    for name, generate, _ in builds:
        folder, log = m4_recorder(work / ("m4-" + name))
        best_wall, worst_rss, worst_m4 = None, 0.0, 0.0
        for _ in range(max(1, args.repeat - 1)):
            if log.exists():
                log.unlink()
            env = dict(os.environ, PATH=f"{folder}:{os.environ.get('PATH', '')}")
            wall, rss = timed([generate, "--audit-log", args.diverse_log, "--review-only"], work / "run",
                              args.catalogue, 1, env)
            best_wall = wall if best_wall is None else min(best_wall, wall)
            worst_rss = max(worst_rss, rss)
            worst_m4 = max(worst_m4, largest_child(log))
        # /usr/bin/time gives the larger of the program's own peak and its
        # children's; the m4 children are timed on their own.
        out.append(f"| {name} | {bench.fmt_time(best_wall)} s | {worst_rss:.1f} MB | {worst_m4:.1f} MB |")
        print(f"review_bench: diverse review ({name}) done", file=sys.stderr)
    out.append("")

    # The catalogue with the policy check against sepolgen-ifgen on the same headers.
    ifgen = timed(["sepolgen-ifgen", "-p", args.policy, "-i", args.headers, "-o", work / "interface_info"],
                  work / "run", args.catalogue, args.repeat)
    out.append("| catalogue of the installed headers | quorlin-catalogue (policy check) | "
               "sepolgen-ifgen -p POLICY | quorlin-catalogue / sepolgen-ifgen |")
    out.append("|---|---:|---:|---:|")
    for name, _, catalogue_bin in builds:
        if not catalogue_bin:
            continue
        cat = timed([catalogue_bin, "--output", work / "catalogue.csv", "--policy", args.policy], work / "run",
                    args.catalogue, args.repeat)
        out.append(f"| {name} | {bench.cell(cat)} | {bench.cell(ifgen)} | {bench.ratio(cat, ifgen)} |")
    out.append("")
    if args.baseline_generate:
        out.append(f"Before: {args.baseline_note}, timed in the same run on the same logs and headers.")
        out.append("")
    out.append("Targets: the review of a real log at most 0.5 s and at most 15 times the plain --no-policy run; "
               "of the diverse 1,000,000-line log at most 3 s, at most 100 MB for quorlin-generate and for its "
               "largest m4 child; quorlin-catalogue with the policy check at most half the time of "
               "sepolgen-ifgen.")
    text = "\n".join(out) + "\n"
    print(text)
    with open(args.results, "a") as f:
        f.write("\n" + text)


if __name__ == "__main__":
    main()
