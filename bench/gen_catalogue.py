#!/usr/bin/env python3
"""Writes a synthetic interface catalogue whose lines all mention one type.

Every line has the catalogue's form "layer,module,interface,allow $1
TYPE:class { permissions };," with TYPE the same on every line: a run whose
log holds denials on TYPE matches every line for its classes and selects
every interface of the catalogue, each under a name of its own. Layers and
modules are those of the installed reference policy headers, classes and
permissions those of support/all_perms.spt. The same seed gives the same
catalogue.

Usage: gen_catalogue.py --lines N [--type T] [--seed S] OUTPUT
"""
import argparse
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from gen_audit_log import COMMON_CLASSES, INCLUDE, policy_vocabulary  # noqa: E402

VERBS = ["read", "write", "manage", "getattr", "search", "list", "create", "delete", "relabel", "append",
         "rw", "exec", "mmap", "watch", "setattr", "lock", "map", "dontaudit_read", "dontaudit_write"]
OBJECTS = ["files", "dirs", "lnk_files", "sock_files", "fifo_files", "content", "data", "config", "logs",
           "cache", "lib", "spool", "runtime", "home", "tmp", "state"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("--lines", type=int, required=True)
    ap.add_argument("--type", default="var_t", help="the type every line mentions")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rnd = random.Random(args.seed)
    _, _, perms = policy_vocabulary()
    modules = sorted((p.parent.name, p.stem) for p in INCLUDE.rglob("*.if"))
    classes = [c for c in perms if c in COMMON_CLASSES and c not in ("process", "capability")]

    names = set()
    with open(args.output, "w", encoding="ascii", newline="\n") as out:
        while len(names) < args.lines:
            layer, module = rnd.choice(modules)
            name = f"{module}_{rnd.choice(VERBS)}_{rnd.choice(OBJECTS)}_{rnd.randint(0, 99)}"
            if name in names:
                continue
            names.add(name)
            cls = rnd.choice(classes)
            chosen = sorted(rnd.sample(perms[cls], min(len(perms[cls]), rnd.choice([1, 1, 2]))), key=perms[cls].index)
            out.write(f"{layer},{module},{name},allow $1 {args.type}:{cls} {{ {' '.join(chosen)} }};,\n")
    print(f"{args.output}: {len(names)} lines, every one with {args.type}", file=sys.stderr)


if __name__ == "__main__":
    main()
