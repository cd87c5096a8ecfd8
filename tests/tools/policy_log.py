#!/usr/bin/python3
"""Writes a synthetic audit log whose denials are drawn across a whole
installed policy.

Every type, class and permission that the rule lines of an interface
catalogue mention is denied at least once (an attribute target through one
of its member types), to many domains, in groups of one to four permissions
of a class; further denials are drawn from all the policy's types and
classes. A denial is only written when the policy does not already allow it,
each distinct denial once. Records look like the kernel's AVC records, with
SYSCALL and PROCTITLE records of the same event and a few records of other
kinds between them. The same seed gives the same log.

Usage: policy_log.py --policy FILE --catalogue FILE [--seed S] [--extra N]
                     [--keys N] [--without PERMISSION]... > audit.log
Prints the number of denials and distinct rules on standard error.
"""
import argparse
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selinux_policy  # noqa: E402

RULE_LINE = re.compile(r",allow \$1 ([a-z0-9_]+):([a-z0-9_]+) \{ ([a-z0-9_ ]+) \};,$")
COMMS = ["httpd", "nginx", "sshd", "postgres", "mysqld", "named", "crond", "systemd", "dbus-daemon",
         "smbd", "postfix", "dovecot", "java", "python3", "rsyslogd", "chronyd", "sssd", "udevadm"]
NAMES = ["index.html", "config.php", "passwd", "resolv.conf", "data.db", "app.log", "cache", "socket",
         "pid", "tmp", "lib64", "ld.so.cache", "hosts", "nsswitch.conf", "ssl", "certs", "run", "spool"]
DEVS = ["sda1", "dm-0", "dm-1", "vda1", "tmpfs", "proc", "sysfs", "cgroup2"]
FILE_CLASSES = {"file", "dir", "lnk_file", "chr_file", "blk_file", "sock_file", "fifo_file"}


def catalogue_keys(path):
    """(target, class, [permissions]) of every rule line, in file order."""
    keys = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = RULE_LINE.search(line.rstrip("\n"))
            if m:
                keys.append((m.group(1), m.group(2), m.group(3).split()))
    return keys


class Drawer:
    def __init__(self, policy, rng):
        self.rng = rng
        self.vocab = selinux_policy.Vocabulary(policy)
        self.index = selinux_policy.AllowIndex(policy)
        self.domains = sorted(str(t) for t in policy.lookup_typeattr("domain").expand())
        self.members = {str(a): sorted(str(t) for t in a.expand()) for a in policy.typeattributes()}
        self.types = sorted(self.vocab.types)
        self.denials = []          # (domain, target, class, [perms]) in order
        self.seen = set()          # (domain, target, class, perm) already denied

    def target_type(self, name):
        if name in self.vocab.types:
            return name
        members = self.members.get(name)
        return self.rng.choice(members) if members else None

    def deny(self, target, tclass, perms, tries=12):
        """Denies `perms` of target:class to a domain that lacks them; True
        when some domain did."""
        perms = [p for p in perms if p in self.vocab.perms.get(tclass, ())]
        if not perms or target not in self.vocab.types:
            return False
        for _ in range(tries):
            domain = self.rng.choice(self.domains)
            group = [p for p in perms if (domain, target, tclass, p) not in self.seen
                     and not self.index.allowed(domain, target, tclass, p)]
            if len(group) == len(perms):
                self.denials.append((domain, target, tclass, group))
                self.seen.update((domain, target, tclass, p) for p in group)
                return True
        return False

    def cover(self, target, tclass, perms):
        """Denies every permission of the list, in groups of one to four."""
        perms = list(dict.fromkeys(perms))
        self.rng.shuffle(perms)
        while perms:
            size = min(len(perms), self.rng.choice([1, 1, 2, 2, 3, 4]))
            group, perms = perms[:size], perms[size:]
            if not self.deny(target, tclass, group):
                for p in group:  # no domain lacks the group: one at a time
                    self.deny(target, tclass, [p])


def context(rng, role, type_name, source):
    level = rng.choice(["s0", "s0", "s0", "s0:c12,c431", "s0-s0:c0.c1023"] if source else ["s0", "s0", "s0:c5"])
    user = rng.choice(["system_u", "system_u", "unconfined_u", "staff_u"])
    return "%s:%s:%s:%s" % (user, role, type_name, level)


def records(drawer, rng, start):
    """The log's lines: one event per denial, some with a second denial."""
    serial = 1000
    millis = start * 1000
    out = []
    for i, (domain, target, tclass, perms) in enumerate(drawer.denials):
        if i == 0 or rng.random() > 0.2:  # else: a second record of the same event
            serial += 1
            millis += rng.randrange(1, 4000)
            pid = rng.randrange(300, 60000)
            comm = rng.choice(COMMS)
            if rng.random() < 0.05:
                out.append("type=SERVICE_START msg=audit(%d.%03d:%d): pid=1 uid=0 auid=4294967295 ses=4294967295 "
                           "subj=system_u:system_r:init_t:s0 msg='unit=%s comm=\"systemd\" "
                           "exe=\"/usr/lib/systemd/systemd\" hostname=? addr=? terminal=? res=success'"
                           % (millis // 1000, millis % 1000, serial, comm))
                serial += 1
        stamp = "%d.%03d:%d" % (millis // 1000, millis % 1000, serial)
        object_role = "system_r" if tclass == "process" or target in drawer.domains else "object_r"
        detail = ""
        if tclass in FILE_CLASSES:
            key = rng.choice(["name", "path"])
            name = rng.choice(NAMES)
            detail = ' %s="%s" dev="%s" ino=%d' % (key, name if key == "name" else "/var/lib/" + name,
                                                     rng.choice(DEVS), rng.randrange(2, 9999999))
        elif tclass.startswith("cap"):
            detail = " capability=%d" % rng.randrange(0, 41)
        elif tclass.endswith("socket"):
            detail = " lport=%d" % rng.randrange(1, 65535) if rng.random() < 0.5 else ""
        out.append('type=AVC msg=audit(%s): avc:  denied  { %s } for  pid=%d comm="%s"%s scontext=%s '
                   "tcontext=%s tclass=%s permissive=%d"
                   % (stamp, " ".join(perms), pid, comm, detail, context(rng, "system_r", domain, True),
                      context(rng, object_role, target, False), tclass, 1 if rng.random() < 0.1 else 0))
        if rng.random() < 0.5:
            out.append("type=SYSCALL msg=audit(%s): arch=c000003e syscall=%d success=no exit=-13 a0=ffffff9c "
                       "a1=%x a2=0 a3=0 items=1 ppid=1 pid=%d auid=4294967295 uid=0 gid=0 euid=0 suid=0 "
                       'fsuid=0 egid=0 sgid=0 fsgid=0 tty=(none) ses=4294967295 comm="%s" exe="/usr/bin/%s" '
                       "subj=system_u:system_r:%s:s0 key=(null)"
                       % (stamp, rng.randrange(0, 330), rng.randrange(1 << 40), pid, comm, comm, domain))
            out.append("type=PROCTITLE msg=audit(%s): proctitle=%s" % (stamp, comm.encode().hex().upper()))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--policy", required=True)
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--extra", type=int, default=1000, help="denials drawn from the whole policy")
    ap.add_argument("--keys", type=int, default=0, help="catalogue keys to cover (0: all)")
    ap.add_argument("--start", type=int, default=1700000000, help="time stamp of the first record")
    ap.add_argument("--without", action="append", default=[], metavar="PERMISSION",
                    help="never deny this permission")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    policy = selinux_policy.load(args.policy)
    drawer = Drawer(policy, rng)
    for perms in drawer.vocab.perms.values():
        perms.difference_update(args.without)

    keys = catalogue_keys(args.catalogue)
    if not keys:
        sys.exit("policy_log: no rule lines in %s" % args.catalogue)
    if args.keys and args.keys < len(keys):
        keys = rng.sample(keys, args.keys)
    # Every type, class and permission of the catalogue's rules.
    merged = {}
    for target, tclass, perms in keys:
        merged.setdefault((target, tclass), []).extend(perms)
    for (name, tclass), perms in merged.items():
        target = drawer.target_type(name)
        if target:
            drawer.cover(target, tclass, perms)
    # And some of everything else.
    classes = sorted(drawer.vocab.perms)
    for _ in range(args.extra):
        tclass = rng.choice(classes)
        perms = sorted(drawer.vocab.perms[tclass])
        if perms:
            drawer.deny(rng.choice(drawer.types), tclass, rng.sample(perms, min(len(perms), rng.randint(1, 3))))

    lines = records(drawer, rng, args.start)
    sys.stdout.write("".join(line + "\n" for line in lines))
    rules = {(d, t, c, " ".join(p)) for d, t, c, p in drawer.denials}
    print("policy_log: %d denials, %d distinct rules, %d permissions, %d domains, %d types, %d classes"
          % (len(drawer.denials), len(rules), len(drawer.seen), len({d for d, _, _, _ in drawer.denials}),
             len({t for _, t, _, _ in drawer.denials}), len({c for _, _, c, _ in drawer.denials})),
          file=sys.stderr)


if __name__ == "__main__":
    main()
