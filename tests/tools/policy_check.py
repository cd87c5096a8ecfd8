#!/usr/bin/python3
"""Checks an audit log against binary policies.

  policy_check.py expressible POLICY < audit.log > kept.log
      Copies the log without the denial records that POLICY cannot express:
      a context without a type, or a type, class or permission that POLICY
      lacks. Prints on standard error how many records it set aside and why.

  policy_check.py allowed LOG BASE_POLICY NEW_POLICY
      Checks that NEW_POLICY allows every permission that a denial record of
      LOG denies (exit 1 with the first missing ones otherwise), and reports
      the rules that NEW_POLICY holds beyond BASE_POLICY.

  policy_check.py added LOG BASE_POLICY NEW_POLICY REVIEW_TSV
      Checks that the review's type-level counts (the sums of the adds and
      beyond_adds columns of REVIEW_TSV, the review of the module that turned
      BASE_POLICY into NEW_POLICY) are what NEW_POLICY allows that
      BASE_POLICY does not (grants and type rules, every attribute expanded
      to its types, at the boolean states the review takes), and of that
      what no denial of LOG asked for. Exit 1 when they differ.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selinux_policy  # noqa: E402


def read_lines(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read().splitlines()


def expressible(policy_path):
    vocab = selinux_policy.Vocabulary(selinux_policy.load(policy_path))
    kept = 0
    reasons = {}
    out = sys.stdout
    for line in sys.stdin.buffer.read().decode("utf-8", "surrogateescape").splitlines():
        denial = selinux_policy.parse_denial(line)
        why = None
        if isinstance(denial, str):
            why = denial
        elif denial is not None:
            why = vocab.why_not(denial)
        if why:
            reasons[why] = reasons.get(why, 0) + 1
            continue
        kept += denial is not None
        out.buffer.write(line.encode("utf-8", "surrogateescape") + b"\n")
    aside = sum(reasons.values())
    print("expressible: kept %d denial records, set aside %d%s" % (
        kept, aside, "".join("\n  %d: %s" % (n, why) for why, n in sorted(reasons.items()))), file=sys.stderr)
    return 0


def allowed(log_path, base_path, new_path):
    denied = set()
    for line in read_lines(log_path):
        denial = selinux_policy.parse_denial(line)
        if isinstance(denial, str):
            print("allowed: unreadable denial record (%s): %s" % (denial, line), file=sys.stderr)
            return 2
        if denial:
            domain, target, tclass, perms = denial
            denied.update((domain, target, tclass, p) for p in perms)
    if not denied:
        print("allowed: no denial in %s" % log_path, file=sys.stderr)
        return 2

    base = selinux_policy.load(base_path)
    new = selinux_policy.load(new_path)
    index = selinux_policy.AllowIndex(new)
    missing = sorted(d for d in denied if not index.allowed(*d))

    # Rules of the new policy beyond the base's: new rules, and permissions
    # (or new types) added to a rule of the same kind, source, target, class
    # and condition.
    base_rules = selinux_policy.rule_keys(base)
    added_rules = added_items = beyond = 0
    kinds = {}
    for key, items in selinux_policy.rule_keys(new).items():
        extra = items - base_rules.get(key, set())
        if not extra:
            continue
        added_rules += 1
        added_items += len(extra)
        kinds[key[0]] = kinds.get(key[0], 0) + 1
        if key[0] == "allow":
            beyond += sum(1 for p in extra if (key[1], key[2], key[3], p) not in denied)
        else:
            beyond += len(extra)
    print("allowed: %d of %d denied permissions allowed (%d domains, %d types, %d classes)" % (
        len(denied) - len(missing), len(denied), len({d[0] for d in denied}), len({d[1] for d in denied}),
        len({d[2] for d in denied})))
    print("extra rules: %d rules added or widened (%s), %d permissions or new types in them, "
          "%d of these beyond the denied permissions" % (
              added_rules, ", ".join("%s %d" % kv for kv in sorted(kinds.items())), added_items, beyond))
    if missing:
        print("allowed: NOT allowed after install (%d):" % len(missing), file=sys.stderr)
        for d in missing[:50]:
            print("  allow %s %s:%s { %s };" % d, file=sys.stderr)
        return 1
    return 0


def denied_grants(log_path):
    denied = set()
    for line in read_lines(log_path):
        denial = selinux_policy.parse_denial(line)
        if denial and not isinstance(denial, str):
            domain, target, tclass, perms = denial
            denied.update((domain, target, tclass, p) for p in perms)
    return denied


def review_sums(tsv_path):
    rows = read_lines(tsv_path)
    head = rows[0].split("\t")
    adds, beyond = head.index("adds"), head.index("beyond_adds")
    total = [0, 0]
    for row in rows[1:]:
        cells = row.split("\t")
        total[0] += int(cells[adds] or 0)
        total[1] += int(cells[beyond] or 0)
    return total


def added(log_path, base_path, new_path, tsv_path):
    base_policy = selinux_policy.load(base_path)
    states = selinux_policy.boolean_states(base_policy)
    base = selinux_policy.TypeLevel(base_policy, states)
    new = selinux_policy.TypeLevel(selinux_policy.load(new_path), states)
    grants, type_rules = selinux_policy.added_grants(base, new)
    denied = denied_grants(log_path)
    count = len(grants) + len(type_rules)
    beyond = len(grants - denied) + len(type_rules)
    review_adds, review_beyond = review_sums(tsv_path)
    print("added: the rebuilt policy adds %d grants and %d type rules, %d of them beyond the %d denied; "
          "the review counts %d, %d of them beyond" % (len(grants), len(type_rules), beyond, len(denied),
                                                       review_adds, review_beyond))
    if (review_adds, review_beyond) != (count, beyond):
        for g in sorted(grants)[:10]:
            print("  added: allow %s %s:%s %s" % g)
        for k, v in sorted(type_rules.items())[:10]:
            print("  added: %s %s %s:%s %s %s" % (k[0], k[1], k[2], k[3], v, k[4]))
        return 1
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "expressible":
        return expressible(sys.argv[2])
    if len(sys.argv) == 5 and sys.argv[1] == "allowed":
        return allowed(*sys.argv[2:])
    if len(sys.argv) == 6 and sys.argv[1] == "added":
        return added(*sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main())
