#!/usr/bin/env python3
"""Times quorlin-generate on audit logs that hold a line far too long to be a
record, against `cat FILE > /dev/null` on the same file in the same run.

Cases:
  sparse  a record, a hole of --size bytes that runs into a record, then
          --records records: a 2 GB sparse audit log by default. Target: the
          run takes at most 2 times cat.
  dense   the same with --dense-mib MiB of NUL bytes written to disk instead
          of the hole (0: left out), to time the skip where no hole can be
          jumped over.

Each run starts from an empty working log and an empty catalogue. The
working log it leaves must hold exactly the records around the long line,
and the peak memory (maximum resident set) is reported too. Exits 1 when the
sparse case misses its target.

Usage: python3 bench/sparse_log.py --generate build-bench/tools/generate/quorlin-generate
                                   [--size 2G] [--records 100000] [--dense-mib 1024] [--repeat 5]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

TARGET = 2.0


def record(i):
    return (f"type=AVC msg=audit({1700000000 + i // 1000}.{i % 1000:03d}:{i + 1}): avc:  denied  {{ read }} for  "
            f"pid=7 comm=\"cp\" name=\"f{i}\" scontext=system_u:system_r:a_t:s0 "
            f"tcontext=system_u:object_r:b{i % 50}_t:s0 tclass=file permissive=0\n").encode()


def make_log(path, size, records, dense_mib):
    """Record 0, the long line (a hole, or NUL bytes on disk) that runs into
    record 1, then records 2 and on. Returns the working log a run must leave."""
    with open(path, "wb") as f:
        f.write(record(0))
        if dense_mib:
            block = bytes(1 << 20)
            for _ in range(dense_mib):
                f.write(block)
        else:
            f.truncate(size)
            f.seek(size)
        f.write(record(1))
        rest = b"".join(record(i) for i in range(2, records + 2))
        f.write(rest)
    return record(0) + rest


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)


def best(argv, cwd, repeat, prepare=None, stdout=subprocess.DEVNULL):
    """Best wall time of `repeat` runs (seconds) and the largest peak RSS (MiB)."""
    best_time, peak = None, 0.0
    for _ in range(repeat):
        if prepare:
            prepare()
        with tempfile.NamedTemporaryFile("r") as rss:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *argv], cwd=cwd, stdout=stdout,
                                  stderr=subprocess.PIPE)
            wall = time.perf_counter() - start
            if proc.returncode != 0:
                sys.exit(f"sparse_log: {' '.join(argv)} failed ({proc.returncode}): {proc.stderr[-2000:]!r}")
            peak = max(peak, int(rss.read().split()[-1]) / 1024.0)
        best_time = wall if best_time is None else min(best_time, wall)
    return best_time, peak


def run_case(name, work, generate, size, records, dense_mib, repeat):
    case = work / name
    case.mkdir()
    log = case / "audit.log"
    want = make_log(log, size, records, dense_mib)
    (case / "dravik_interface.csv").write_bytes(b"")
    working = case / "audit_log_mine_must_be_here"

    def fresh():
        working.unlink(missing_ok=True)

    cat = best(["cat", str(log)], case, repeat)
    gen = best([generate, "--audit-log", str(log)], case, repeat, prepare=fresh)
    if working.read_bytes() != want:
        sys.exit(f"sparse_log: {name}: the working log does not hold exactly the records around the long line")
    on_disk = os.stat(log).st_blocks * 512
    log.unlink()
    return dict(name=name, file=dense_mib << 20 if dense_mib else size, disk=on_disk, cat=cat, gen=gen)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--generate", required=True, help="quorlin-generate")
    ap.add_argument("--size", default="2G", help="length of the hole of the sparse case")
    ap.add_argument("--records", type=int, default=100000, help="records after the long line")
    ap.add_argument("--dense-mib", type=int, default=1024, help="MiB of NUL bytes of the dense case (0: none)")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    generate = str(pathlib.Path(args.generate).resolve())

    work = pathlib.Path(tempfile.mkdtemp(prefix="quorlin-sparse-bench."))
    try:
        rows = [run_case("sparse", work, generate, parse_size(args.size), args.records, 0, args.repeat)]
        if args.dense_mib:
            rows.append(run_case("dense", work, generate, 0, args.records, args.dense_mib, args.repeat))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| case | long line | on disk | records | cat FILE > /dev/null | quorlin-generate | generate / cat |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        ratio = r["gen"][0] / r["cat"][0]
        print(f"| {r['name']} | {r['file'] / (1 << 20):,.0f} MiB | {r['disk'] / (1 << 20):,.1f} MiB | "
              f"{args.records:,} | {r['cat'][0]:.3f} s / {r['cat'][1]:.1f} MB | {r['gen'][0]:.3f} s / "
              f"{r['gen'][1]:.1f} MB | {ratio:.3g} |")
    sparse_ratio = rows[0]["gen"][0] / rows[0]["cat"][0]
    print(f"\nTarget: sparse generate / cat <= {TARGET:g}: {'met' if sparse_ratio <= TARGET else 'MISSED'} "
          f"(best of {args.repeat}, warm page cache)")
    return 0 if sparse_ratio <= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
