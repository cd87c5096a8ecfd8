#!/usr/bin/python3
"""The review's grants are the module's own rules.

Sets aside the denial records of an audit log that the installed policy
cannot express (types, classes or permissions it lacks), generates a module
from the rest with a catalogue of the installed headers, reviews it
(--review-only --review-format=tsv), builds the module with the devel
Makefile, turns the package into CIL with /usr/libexec/selinux/hll/pp and
compares the CIL rules with the union of the review's grants, block by
block (optional blocks, boolean conditionals). Exit 77: skipped.

Usage: review_matches_package.py QUORLIN_GENERATE CATALOGUE AUDIT_LOG
       review_matches_package.py QUORLIN_GENERATE CATALOGUE --blocks INCLUDE_DIR
The second form makes the log itself: one denial of sshd_t for each key of
the catalogue's interfaces whose bodies hold optional or tunable blocks, so
that the module holds many of them (booleans, optional blocks, attributes).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MAKEFILE = "/usr/share/selinux/devel/Makefile"
PP_TO_CIL = "/usr/libexec/selinux/hll/pp"


def skip(why):
    print("SKIP:", why)
    sys.exit(77)


def installed_policy():
    """The policy that quorlin-catalogue checks against (scripts/installed-policy.sh)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "installed-policy.sh")
    found = subprocess.run(["bash", "-c", '. "$0" && installed_policy', script], capture_output=True, text=True)
    return found.stdout.rstrip("\n") or None


def policy_names(policy):
    """Types (with aliases) and class permissions of the policy, as setools reads them."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
    import selinux_policy
    loaded = selinux_policy.load(policy)
    vocabulary = selinux_policy.Vocabulary(loaded)
    types = set(vocabulary.types)
    for t in loaded.types():
        types.update(str(a) for a in t.aliases())
    return types, vocabulary.perms


def context_type(line, word):
    m = re.search(r"(?:^|\s)" + word + r"=(\S+)", line)
    if not m:
        return None
    fields = m.group(1).split(":")
    return fields[2] if len(fields) >= 3 else None


def expressible(line, types, classes):
    source, target = context_type(line, "scontext"), context_type(line, "tcontext")
    cls = re.search(r"(?:^|\s)tclass=(\w+)", line)
    perms = re.search(r"denied\s+\{([^}]*)\}", line)
    if not (source and target and cls and perms):
        return False
    cls = cls.group(1)
    return (source in types and target in types and cls in classes
            and all(p in classes[cls] for p in perms.group(1).split()))


def block_log(include_dir, catalogue):
    """Denial lines for the keys of the interfaces with optional or tunable blocks."""
    names, current = set(), None
    for root, _, files in os.walk(include_dir):
        for name in sorted(files):
            if not name.endswith(".if"):
                continue
            with open(os.path.join(root, name), errors="replace") as f:
                for line in f:
                    m = re.match(r"\s*(?:interface|template)\(`(\w+)'", line)
                    if m:
                        current = m.group(1)
                    elif current and ("tunable_policy(" in line or "optional_policy(" in line):
                        names.add(current)
    lines, keys = [], set()
    with open(catalogue) as f:
        for row in f:
            fields = row.split(",", 3)
            m = re.match(r"allow \$1 (\w+_t):(\w+) \{ (\w+)", fields[3]) if len(fields) == 4 else None
            if not m or fields[2] not in names or m.group(1, 2) in keys:
                continue
            keys.add(m.group(1, 2))
            n = len(lines) + 1
            lines.append("type=AVC msg=audit(1700000000.%03d:%d): avc:  denied  { %s } for  pid=1 comm=\"x\" "
                         "scontext=system_u:system_r:sshd_t:s0 tcontext=system_u:object_r:%s:s0 tclass=%s "
                         "permissive=0\n" % (n % 1000, n, m.group(3), m.group(1), m.group(2)))
    return lines


# ------------------------------------------------------------------ CIL

def sexprs(text):
    tokens = re.findall(r'\(|\)|"[^"]*"|[^\s()"]+', text)
    stack, top = [], []
    for t in tokens:
        if t == "(":
            stack.append(top)
            top = []
        elif t == ")":
            done, top = top, stack.pop()
            top.append(done)
        else:
            top.append(t)
    return top


def cil_condition(expr):
    if isinstance(expr, str):
        return "(" + expr + ")"
    if len(expr) == 1:
        return "(" + expr[0] + ")"
    return "(" + expr[0] + " " + " ".join(cil_condition(e) for e in expr[1:]) + ")"


def cil_rules(nodes, context, out, local_attrs):
    for n in nodes:
        if not isinstance(n, list) or not n:
            continue
        kw = n[0]
        if kw == "optional":
            cil_rules(n[2:], (True,) + context[1:], out, local_attrs)
        elif kw == "booleanif":
            cond = cil_condition(n[1])
            for branch in n[2:]:
                cil_rules(branch[1:], context[:1] + (context[1] + ((cond, branch[0] == "true"),),), out, local_attrs)
        elif kw in ("allow", "dontaudit", "auditallow", "neverallow"):
            _, s, t, (cls, perms) = n
            for p in perms:
                out.add((kw, s, t, cls, p) + (context,))
        elif kw in ("typetransition", "typechange", "typemember"):
            name = {"typetransition": "type_transition", "typechange": "type_change", "typemember": "type_member"}[kw]
            if len(n) == 6:  # (typetransition S T C "name" NEW)
                out.add((name, n[1], n[2], n[3], n[5] + " " + n[4]) + (context,))
            else:
                out.add((name, n[1], n[2], n[3], n[4]) + (context,))
        elif kw == "typeattributeset":
            if n[1] == "cil_gen_require":
                continue
            if n[1] in local_attrs:
                continue
            for member in n[2]:
                out.add(("typeattribute", member, "", "", n[1]) + (context,))
        elif kw == "roletype":
            out.add(("role types", n[1], n[2], "", "") + (context,))
        elif kw == "roleattributeset" and n[1] == "cil_gen_require":
            continue
        elif kw == "roleallow":
            out.add(("role allow", n[1], n[2], "", "") + (context,))
        elif kw == "roletransition":
            out.add(("role_transition", n[1], n[2], n[3], n[4]) + (context,))
        elif kw in ("typeattribute", "roleattribute", "type", "role", "boolean", "tunable"):
            continue  # declarations of what the module uses
        else:
            out.add(("other",) + tuple(str(x) for x in n) + (context,))


# ------------------------------------------------------------------ review TSV

def infix_to_cil(text):
    tokens = re.findall(r"&&|\|\||==|!=|[!^()]|\w+", text)
    pos = 0

    def peek():
        return tokens[pos] if pos < len(tokens) else None

    def take():
        nonlocal pos
        pos += 1
        return tokens[pos - 1]

    def binary(level):
        ops = [("||", "or"), ("^", "xor"), ("&&", "and")]
        if level == 3:
            return unary()
        left = binary(level + 1)
        while peek() == ops[level][0]:
            take()
            left = "(%s %s %s)" % (ops[level][1], left, binary(level + 1))
        return left

    def unary():
        if peek() == "!":
            take()
            return "(not %s)" % unary()
        left = primary()
        while peek() in ("==", "!="):
            op = "eq" if take() == "==" else "neq"
            left = "(%s %s %s)" % (op, left, unary() if peek() == "!" else primary())
        return left

    def primary():
        if peek() == "(":
            take()
            inner = binary(0)
            take()
            return inner
        return "(" + take() + ")"

    return binary(0)


def review_rules(tsv):
    rules, dropped = set(), 0
    rows = tsv.splitlines()
    assert rows[0].split("\t") == ["module_line", "kind", "source", "target", "class", "permission", "beyond",
                                   "flag", "missing", "condition", "adds", "beyond_adds"], rows[0]
    for row in rows[1:]:
        line, kind, s, t, cls, perm, beyond, flag, missing, condition, adds, beyond_adds = row.split("\t")
        if not perm:
            continue  # a line without grants
        optional, branches = False, ()
        skip_row = False
        for part in [p for p in condition.split("; ") if p]:
            if part == "optional":
                optional = True
            elif part.startswith("else of an optional block"):
                skip_row = True  # the package converter drops such blocks
            elif part.startswith("if not ("):
                branches += ((infix_to_cil(part[8:-1]), False),)
            elif part.startswith("if ("):
                branches += ((infix_to_cil(part[4:-1]), True),)
            else:
                raise ValueError("condition " + part)
        if skip_row:
            dropped += 1
            continue
        context = (optional, branches)
        words = perm.split(" ", 1)
        if len(words) == 1:
            rules.add(("allow", s, t, cls, perm, context))
        elif words[0] in ("dontaudit", "auditallow", "neverallow"):
            rules.add((words[0], s, t, cls, words[1], context))
        elif words[0] in ("type_transition", "type_change", "type_member"):
            rules.add((words[0], s, t, cls, words[1], context))  # NEW, or NEW "name"
        elif words[0] == "typeattribute":
            rules.add(("typeattribute", s, "", "", words[1], context))
        elif perm in ("role types", "role allow"):
            rules.add((perm, s, t, "", "", context))
        elif words[0] == "role_transition":
            rules.add(("role_transition", s, t, cls, words[1], context))
        else:
            rules.add(("other", perm, context))
    return rules, dropped


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--blocks"):
        print(__doc__)
        return 64
    generate, catalogue, log = (os.path.abspath(a) for a in (sys.argv[1], sys.argv[2], sys.argv[-1]))
    for path, why in ((log, "audit log or interface folder"), (catalogue, "catalogue (built by the fixture test)"),
                      (MAKEFILE, "devel Makefile (selinux-policy-dev)"), (PP_TO_CIL, "pp to CIL converter")):
        if not os.path.exists(path):
            skip("%s %s is missing" % (why, path))
    try:
        import setools  # noqa: F401
    except ImportError:
        skip("python3-setools is missing")
    policy = installed_policy()
    if not policy:
        skip("no installed binary policy")

    types, classes = policy_names(policy)
    if len(sys.argv) == 5:
        lines = block_log(log, catalogue)
        log = "interfaces with blocks"
    else:
        with open(log, "rb") as f:
            lines = f.read().decode("utf-8", "surrogateescape").splitlines(keepends=True)
    kept = [l for l in lines if "denied" not in l or expressible(l, types, classes)]
    print("%s: %d denial lines, %d set aside as inexpressible in %s" % (
        os.path.basename(log), sum("denied" in l for l in lines), len(lines) - len(kept), policy))
    if not any("denied" in l for l in kept):
        skip("every denial of %s names what the policy lacks: no module to compare" % os.path.basename(log))

    work = tempfile.mkdtemp(prefix="quorlin-review-pp.")
    try:
        with open(os.path.join(work, "audit.log"), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.writelines(kept)
        shutil.copy(catalogue, os.path.join(work, "dravik_interface.csv"))
        open(os.path.join(work, "audit_log_mine_must_be_here"), "w").close()
        # The review checks against the installed policy (and its store) by default.
        run = subprocess.run([generate, "--audit-log", "audit.log", "--review-only", "--review-format=tsv"],
                             cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            print("FAIL: quorlin-generate --review exited %d:\n%s" % (run.returncode, run.stderr))
            return 1
        tsv = run.stdout
        build = subprocess.run(["make", "-f", MAKEFILE, "my_policy_by_quorlin.pp"], cwd=work, capture_output=True,
                               text=True)
        if build.returncode != 0:
            print("FAIL: the module does not build:\n" + build.stdout + build.stderr)
            return 1
        with open(os.path.join(work, "my_policy_by_quorlin.pp"), "rb") as f:
            cil = subprocess.run([PP_TO_CIL], stdin=f, capture_output=True, check=True).stdout.decode()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    package = set()
    cil_rules(sexprs(cil), (False, ()), package, set())
    reviewed, dropped = review_rules(tsv)
    # What only optional blocks need does not stop the install: they are left out.
    missing_names = [r for r in tsv.splitlines()[1:] if r.split("\t")[8] and "optional" not in r.split("\t")[9]]
    print("package: %d rules; review: %d grants (%d in else blocks of optional blocks, which the package drops)" % (
        len(package), len(reviewed), dropped))
    ok = True
    for rule in sorted(package - reviewed, key=str)[:20]:
        print("FAIL: in the package, not in the review:", rule)
        ok = False
    for rule in sorted(reviewed - package, key=str)[:20]:
        print("FAIL: in the review, not in the package:", rule)
        ok = False
    if missing_names:
        print("FAIL: with the inexpressible records set aside, the review still names what the policy lacks:")
        print("\n".join(missing_names[:10]))
        ok = False
    if not package:
        print("FAIL: the package holds no rule")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
