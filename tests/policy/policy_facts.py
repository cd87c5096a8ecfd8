#!/usr/bin/python3
"""What a binary policy holds, as setools reads it: the independent check of
the policy library (tests/policy/test_against_setools.cpp writes the same
lines from the library and compares them).

Usage: policy_facts.py POLICY [PAIRS]
PAIRS holds lines "SOURCE CLASS"; for each, the permissions the policy
allows SOURCE on every type in CLASS are printed too. Needs Debian's
python3-setools (run with /usr/bin/python3). Exit 77: setools is missing.
"""
import sys

try:
    import setools
except ImportError:
    print("python3-setools is missing")
    sys.exit(77)


def condition_of(rule):
    try:
        return rule.conditional
    except setools.exception.RuleNotConditional:
        return None


def main():
    policy = setools.SELinuxPolicy(sys.argv[1])
    out = []
    for t in policy.types():
        out.append("type %s" % t)
        for a in t.aliases():
            out.append("alias %s %s" % (a, t))
    members = {}
    for a in policy.typeattributes():
        members[str(a)] = sorted(str(t) for t in a.expand())
        out.append("attribute %s:%s" % (a, "".join(" " + m for m in members[str(a)])))
    for c in policy.classes():
        perms = set(c.perms)
        try:
            perms |= set(c.common.perms)
        except setools.exception.NoCommon:
            pass
        out.append("class %s:%s" % (c, "".join(" " + p for p in sorted(perms))))
    for r in policy.roles():
        out.append("role %s" % r)
    for b in policy.bools():
        out.append("bool %s %s" % (b, "true" if b.state else "false"))

    # Allow rules in force at the default states, one line per source,
    # target and class; every type rule.
    allowed = {}
    for r in policy.terules():
        kind = r.ruletype.name
        cond = condition_of(r)
        if kind == "allow":
            if not r.enabled():
                continue
            allowed.setdefault((str(r.source), str(r.target), str(r.tclass)), set()).update(r.perms)
        elif kind in ("type_transition", "type_change", "type_member"):
            try:
                name = " " + r.filename
            except (setools.exception.TERuleNoFilename, AttributeError):
                name = ""
            out.append("%s %s %s:%s %s%s%s" % (kind, r.source, r.target, r.tclass, r.default, name,
                                                " [conditional]" if cond is not None else ""))
    for (s, t, c), perms in allowed.items():
        out.append("allow %s %s:%s %s" % (s, t, c, " ".join(sorted(perms))))

    # The constraints whose text names a type or an attribute.
    names = set(str(t) for t in policy.types()) | set(members)
    counts = {}
    for c in policy.constraints():
        for word in set(str(c).replace("(", " ").replace(")", " ").replace("{", " ").replace("}", " ").split()):
            if word in names:
                counts[word] = counts.get(word, 0) + 1
    for name, n in counts.items():
        out.append("constraints %s %d" % (name, n))

    if len(sys.argv) > 2:
        expand = {}

        def types_of(name):
            if name not in expand:
                expand[name] = members.get(name, [name])
            return expand[name]

        attrs_of = {str(t): {str(t)} | {str(a) for a in t.attributes()} for t in policy.types()}
        with open(sys.argv[2]) as f:
            for line in f:
                source, tclass = line.split()
                found = {}
                for (s, t, c), perms in allowed.items():
                    if c == tclass and s in attrs_of[source]:
                        for target in types_of(t):
                            found.setdefault(target, set()).update(perms)
                for target, perms in found.items():
                    out.append("allowed %s %s:%s %s" % (source, target, tclass, " ".join(sorted(perms))))
    for line in sorted(out):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
