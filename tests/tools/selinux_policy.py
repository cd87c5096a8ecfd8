"""Shared by the policy test scripts: denial records read as the kernel
writes them, and the permissions a binary policy allows.

Needs Debian's python3-setools (run with /usr/bin/python3).
"""
import re

import setools

_NAME = re.compile(r"^[a-z0-9_]+$")
_TYPE = re.compile(r"^[A-Za-z0-9_]+$")


def _field(line, name):
    """The value of the last NAME= field that a blank (or the line start)
    precedes: the run of non-blank characters after it, without quotes."""
    at = -1
    start = 0
    while True:
        i = line.find(name + "=", start)
        if i < 0:
            break
        if i == 0 or line[i - 1] in " \t":
            at = i
        start = i + 1
    if at < 0:
        return None
    value = re.match(r"[^\s]*", line[at + len(name) + 1:]).group(0)
    return value.strip("'\"")


def parse_denial(line):
    """(domain, target, class, [perms]) of a denial record, or a text saying
    why the record cannot be read; None for a line without "denied"."""
    at = line.find("denied")
    if at < 0:
        return None
    open_ = line.find("{", at)
    close = line.find("}", open_ + 1) if open_ >= 0 else -1
    if close < 0:
        return "no permission group"
    perms = line[open_ + 1:close].split()
    scontext, tcontext, tclass = _field(line, "scontext"), _field(line, "tcontext"), _field(line, "tclass")
    if not scontext or not tcontext or not tclass:
        return "a field is missing"
    parts = []
    for context in (scontext, tcontext):
        fields = context.split(":")
        if len(fields) < 3 or not _TYPE.match(fields[2]):
            return "a context without a type"
        parts.append(fields[2])
    if not _NAME.match(tclass) or not perms or not all(_NAME.match(p) for p in perms):
        return "an unreadable class or permission"
    return parts[0], parts[1], tclass, perms


def load(path):
    return setools.SELinuxPolicy(path)


class Vocabulary:
    """Names of one policy: types, classes with their permissions."""

    def __init__(self, policy):
        self.types = {str(t) for t in policy.types()}
        self.perms = {}
        for c in policy.classes():
            perms = set(c.perms)
            try:
                perms |= set(c.common.perms)
            except setools.exception.NoCommon:
                pass
            self.perms[str(c)] = perms

    def why_not(self, denial):
        """Why the policy cannot express the denial, or None when it can."""
        domain, target, tclass, perms = denial
        for t in (domain, target):
            if t not in self.types:
                return "type %s is not in the policy" % t
        if tclass not in self.perms:
            return "class %s is not in the policy" % tclass
        for p in perms:
            if p not in self.perms[tclass]:
                return "permission %s is not in class %s" % (p, tclass)
        return None


class AllowIndex:
    """The allow rules in force (conditional ones under the booleans'
    current states), by source, target and class, with attributes."""

    def __init__(self, policy):
        self.rules = {}
        for r in policy.terules():
            if r.ruletype.name != "allow" or not r.enabled():
                continue
            key = (str(r.source), str(r.target), str(r.tclass))
            self.rules.setdefault(key, set()).update(r.perms)
        self._names = {}
        for t in policy.types():
            self._names[str(t)] = {str(t)} | {str(a) for a in t.attributes()}

    def names(self, type_name):
        return self._names.get(type_name, {type_name})

    def allowed(self, domain, target, tclass, perm):
        for s in self.names(domain):
            for t in self.names(target):
                if perm in self.rules.get((s, t, tclass), ()):
                    return True
        return False


def rule_keys(policy):
    """Every type-enforcement rule as a key (kind, source, target, class,
    condition) with its permissions (access rules) or its default type and
    file name (type rules)."""
    out = {}
    for r in policy.terules():
        try:
            cond = "%s:%s" % (r.conditional, r.conditional_block)
        except setools.exception.RuleNotConditional:
            cond = ""
        key = (r.ruletype.name, str(r.source), str(r.target), str(r.tclass), cond)
        if r.ruletype.name in ("type_transition", "type_change", "type_member"):
            try:
                name = r.filename
            except (setools.exception.TERuleNoFilename, AttributeError):
                name = ""
            out.setdefault(key, set()).add("%s %s" % (r.default, name))
        else:
            out.setdefault(key, set()).update(r.perms)
    return out


def boolean_states(policy, selinuxfs="/sys/fs/selinux"):
    """The states the review takes: the running kernel's where SELinux is
    enabled, else the policy's defaults."""
    import os
    states = {str(b): bool(b.state) for b in policy.bools()}
    if os.path.exists(os.path.join(selinuxfs, "enforce")):
        folder = os.path.join(selinuxfs, "booleans")
        for name in os.listdir(folder):
            with open(os.path.join(folder, name)) as f:
                states[name] = f.read(1) == "1"
    return states


def in_force(rule, states):
    """Whether a rule applies at the boolean states."""
    try:
        cond = rule.conditional
    except setools.exception.RuleNotConditional:
        return True
    value = cond.evaluate(**{str(b): states.get(str(b), False) for b in cond.booleans})
    return value == rule.conditional_block


class TypeLevel:
    """What a policy allows at given boolean states, at type level: allow
    rules in force by source, target and class (as written), attribute
    members, and the type rules in force."""

    def __init__(self, policy, states):
        self.rules = {}
        self.type_rules = {}
        for r in policy.terules():
            kind = r.ruletype.name
            if kind not in ("allow", "type_transition", "type_change", "type_member") or not in_force(r, states):
                continue
            key = (str(r.source), str(r.target), str(r.tclass))
            if kind == "allow":
                self.rules.setdefault(key, set()).update(r.perms)
                continue
            try:
                name = r.filename
            except (setools.exception.TERuleNoFilename, AttributeError):
                name = ""
            self.type_rules[(kind,) + key + (name,)] = str(r.default)
        self.members = {str(a): {str(t) for t in a.expand()} for a in policy.typeattributes()}
        self.attrs_of = {str(t): {str(t)} | {str(a) for a in t.attributes()} for t in policy.types()}

    def expand(self, name):
        return self.members.get(name, {name})

    def allowed(self, source, target, tclass, perm):
        for s in self.attrs_of.get(source, {source}):
            for t in self.attrs_of.get(target, {target}):
                if perm in self.rules.get((s, t, tclass), ()):
                    return True
        return False


def added_grants(base, new):
    """The (source, target, class, permission) that NEW allows and BASE does
    not, at type level, and the type rules of NEW that BASE lacks: rules
    that NEW has or widens, expanded to their types, and the rules of every
    attribute that gained members, for its new members."""
    candidates = set()
    for (s, t, c), perms in new.rules.items():
        extra = perms - base.rules.get((s, t, c), set())
        if extra:
            candidates.update((a, b, c, p) for a in new.expand(s) for b in new.expand(t) for p in extra)
    for attr, members in new.members.items():
        joined = members - base.members.get(attr, set())
        if not joined:
            continue
        for (s, t, c), perms in new.rules.items():
            if s == attr:
                candidates.update((m, b, c, p) for m in joined for b in new.expand(t) for p in perms)
            if t == attr:
                candidates.update((a, m, c, p) for a in new.expand(s) for m in joined for p in perms)
    grants = {g for g in candidates if not base.allowed(*g)}
    type_rules = {k: v for k, v in new.type_rules.items() if base.type_rules.get(k) != v}
    return grants, type_rules
