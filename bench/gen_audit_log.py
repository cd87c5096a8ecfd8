#!/usr/bin/env python3
"""Writes a realistic synthetic audit log for benchmarks.

Types, classes and permissions come from the installed reference policy
headers (/usr/share/selinux/devel/include): source domains are the types that
the interfaces enter with domtrans_pattern, target types every *_t name of
the interface files, classes and their permissions the all_<class>_perms sets
of support/all_perms.spt. About a third of the lines are AVC denials; the
others are the SYSCALL, CWD, PATH and PROCTITLE records of the same events and
records of other types between them. Time stamps and serial numbers increase.
The denials are drawn from a fixed number of distinct ones (domain, type,
class, permissions), and the same seed gives the same log.

With --heads H the distinct denials share H distinct rule heads (domain,
type, class), each head with one or more permission groups, as on a busy
server where one access is denied with different permissions over time.
--hot-type T makes sure that T is the target type of some heads of the
common classes (the one-type catalogue of gen_catalogue.py names it);
--hot-domains N gives T as many domains more for the classes file and dir,
as when one type is denied to most services of a machine.

Usage: gen_audit_log.py --lines N [--distinct D] [--heads H] [--hot-type T]
                        [--hot-domains N] [--seed S] [--start EPOCH] OUTPUT
"""
import argparse
import itertools
import pathlib
import random
import re
import sys

INCLUDE = pathlib.Path("/usr/share/selinux/devel/include")

# Classes that denials mostly name, weighted roughly as on a busy server.
COMMON_CLASSES = {"file": 40, "dir": 20, "sock_file": 3, "lnk_file": 4, "chr_file": 4, "tcp_socket": 5,
                  "udp_socket": 2, "unix_stream_socket": 4, "process": 5, "capability": 5, "fifo_file": 2}

COMMS = ["httpd", "nginx", "sshd", "postgres", "mysqld", "named", "crond", "systemd", "dbus-daemon",
         "smbd", "postfix", "dovecot", "java", "python3", "node", "rsyslogd", "chronyd", "sssd"]
NAMES = ["index.html", "config.php", "passwd", "shadow", "resolv.conf", "data.db", "app.log", "cache",
         "socket", "pid", "tmp", "lib64", "ld.so.cache", "hosts", "nsswitch.conf", "ssl", "certs"]
OTHER_RECORDS = [
    'type=USER_ACCT msg=audit({stamp}): pid={pid} uid=0 auid=4294967295 ses=4294967295 '
    'subj=system_u:system_r:crond_t:s0-s0:c0.c1023 msg=\'op=PAM:accounting grantors=pam_unix acct="root" '
    'exe="/usr/sbin/cron" hostname=? addr=? terminal=cron res=success\'',
    'type=CRED_ACQ msg=audit({stamp}): pid={pid} uid=0 auid=4294967295 ses=4294967295 '
    'subj=system_u:system_r:crond_t:s0-s0:c0.c1023 msg=\'op=PAM:setcred grantors=pam_unix acct="root" '
    'exe="/usr/sbin/cron" hostname=? addr=? terminal=cron res=success\'',
    'type=SERVICE_START msg=audit({stamp}): pid=1 uid=0 auid=4294967295 ses=4294967295 '
    'subj=system_u:system_r:init_t:s0 msg=\'unit=logrotate comm="systemd" exe="/usr/lib/systemd/systemd" '
    'hostname=? addr=? terminal=? res=success\'',
    'type=USER_START msg=audit({stamp}): pid={pid} uid=0 auid=1000 ses=3 '
    'subj=system_u:system_r:sshd_t:s0-s0:c0.c1023 msg=\'op=PAM:session_open grantors=pam_selinux,pam_unix '
    'acct="admin" exe="/usr/sbin/sshd" hostname=10.0.0.5 addr=10.0.0.5 terminal=ssh res=success\'',
    'type=BPF msg=audit({stamp}): prog-id={pid} op=LOAD',
    'type=NETFILTER_CFG msg=audit({stamp}): table=filter family=2 entries=12 op=xt_replace pid={pid} '
    'subj=system_u:system_r:iptables_t:s0 comm="iptables"',
]


def policy_vocabulary():
    ifs = sorted(INCLUDE.rglob("*.if"))
    if not ifs:
        sys.exit(f"gen_audit_log: no interface files under {INCLUDE} (Debian selinux-policy-dev)")
    text = "\n".join(p.read_text(errors="replace") for p in ifs)
    domains = sorted(set(re.findall(r"domtrans_pattern\(\$1,\s*\w+_exec_t,\s*([a-z][a-z0-9_]*_t)\)", text)))
    types = sorted(set(re.findall(r"\b([a-z][a-z0-9_]*_t)\b", text)))
    perms = {}
    spt = (INCLUDE / "support" / "all_perms.spt").read_text()
    for cls, body in re.findall(r"define\(`all_([a-z0-9_]+)_perms',`\{([^}]*)\}'\)", spt):
        perms[cls] = body.split()
    if not domains or not types or not perms:
        sys.exit("gen_audit_log: the reference policy headers gave no domains, types or classes")
    return domains, types, perms


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("--lines", type=int, required=True)
    ap.add_argument("--distinct", type=int, default=1000, help="number of distinct denials")
    ap.add_argument("--heads", type=int, default=None, help="number of distinct rule heads (at most --distinct)")
    ap.add_argument("--hot-type", default=None, help="a target type that some heads of the common classes use")
    ap.add_argument("--hot-domains", type=int, default=0, help="more domains of the hot type for file and dir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start", type=int, default=1700000000, help="first record time, seconds")
    args = ap.parse_args()

    rnd = random.Random(args.seed)
    domains, types, perms = policy_vocabulary()
    classes = [c for c in perms if c in COMMON_CLASSES]
    weights = [COMMON_CLASSES[c] for c in classes]
    rare = [c for c in perms if c not in COMMON_CLASSES]

    def draw_head():
        cls = rnd.choices(classes, weights)[0] if rnd.random() < 0.95 else rnd.choice(rare)
        domain = rnd.choice(domains)
        target = domain if cls in ("process", "capability", "capability2") else rnd.choice(types)
        return domain, target, cls

    def draw_perms(cls):
        n = min(len(perms[cls]), rnd.choice([1, 1, 1, 2, 2, 3]))
        return tuple(sorted(rnd.sample(perms[cls], n), key=perms[cls].index))

    distinct = []
    seen = set()
    if args.heads is None:
        while len(distinct) < args.distinct:
            domain, target, cls = draw_head()
            key = (domain, target, cls, draw_perms(cls))
            if key in seen:
                continue
            seen.add(key)
            distinct.append(key)
    else:
        if not 0 < args.heads <= args.distinct:
            sys.exit("gen_audit_log: --heads must be between 1 and --distinct")
        heads = []
        head_seen = set()
        if args.hot_type:
            for cls in classes:
                if cls in ("process", "capability", "capability2"):
                    continue
                many = cls in ("file", "dir") and args.hot_domains
                for domain in rnd.sample(domains, min(len(domains), 3 + (args.hot_domains if many else 0))):
                    if len(heads) < args.heads and (domain, args.hot_type, cls) not in head_seen:
                        head_seen.add((domain, args.hot_type, cls))
                        heads.append((domain, args.hot_type, cls))
        while len(heads) < args.heads:
            head = draw_head()
            if head not in head_seen:
                head_seen.add(head)
                heads.append(head)
        # Every head once, then more permission groups for heads at random;
        # classes with few permissions run out of new groups, so give up on a
        # head after a few tries.
        for head in heads:
            key = head + (draw_perms(head[2]),)
            seen.add(key)
            distinct.append(key)
        while len(distinct) < args.distinct:
            head = rnd.choice(heads)
            for _ in range(8):
                key = head + (draw_perms(head[2]),)
                if key not in seen:
                    seen.add(key)
                    distinct.append(key)
                    break
        rnd.shuffle(distinct)
    # A few denials are very frequent, most are rare.
    popularity = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(distinct))))

    millis = 0
    seconds = args.start
    serial = 1000
    lines = 0
    denials = 0
    with open(args.output, "w", encoding="ascii", newline="\n") as out:
        def emit(line):
            nonlocal lines
            out.write(line)
            out.write("\n")
            lines += 1

        while lines < args.lines:
            millis += rnd.randint(1, 900)
            seconds += millis // 1000
            millis %= 1000
            serial += 1
            stamp = f"{seconds}.{millis:03d}:{serial}"
            pid = rnd.randint(300, 65000)
            comm = rnd.choice(COMMS)
            if denials * 3 < lines + 3:
                # One or, now and then, two denials of the same system call.
                for _ in range(2 if rnd.random() < 0.25 else 1):
                    if lines >= args.lines:
                        break
                    # Every distinct denial once first, then by popularity.
                    pick = distinct[denials] if denials < len(distinct) else rnd.choices(distinct, cum_weights=popularity)[0]
                    domain, target, cls, chosen = pick
                    name = rnd.choice(NAMES)
                    role = "system_r" if cls in ("process", "capability", "capability2") else "object_r"
                    emit(f"type=AVC msg=audit({stamp}): avc:  denied  {{ {' '.join(chosen)} }} for  pid={pid} "
                         f"comm=\"{comm}\" name=\"{name}\" dev=\"vda1\" ino={rnd.randint(100, 9999999)} "
                         f"scontext=system_u:system_r:{domain}:s0 tcontext=system_u:{role}:{target}:s0 "
                         f"tclass={cls} permissive=0")
                    denials += 1
                if lines >= args.lines:
                    break
                emit(f"type=SYSCALL msg=audit({stamp}): arch=c000003e syscall={rnd.choice([2, 4, 21, 42, 49, 257])} "
                     f"success=no exit=-13 a0=ffffff9c a1=7ffd{rnd.randint(0, 0xffffff):06x} a2=80000 a3=0 "
                     f"items=1 ppid=1 pid={pid} auid=4294967295 uid=0 gid=0 euid=0 suid=0 fsuid=0 egid=0 "
                     f"sgid=0 fsgid=0 tty=(none) ses=4294967295 comm=\"{comm}\" exe=\"/usr/sbin/{comm}\" "
                     f"subj=system_u:system_r:{domain}:s0 key=(null)")
                if lines < args.lines and rnd.random() < 0.3:
                    emit(f"type=CWD msg=audit({stamp}): cwd=\"/\"")
                if lines < args.lines and rnd.random() < 0.3:
                    emit(f"type=PATH msg=audit({stamp}): item=0 name=\"/var/lib/{name}\" inode={rnd.randint(100, 9999999)} "
                         f"dev=fd:00 mode=0100644 ouid=0 ogid=0 rdev=00:00 obj=system_u:object_r:{target}:s0 "
                         f"nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0")
                if lines < args.lines and rnd.random() < 0.9:
                    emit(f"type=PROCTITLE msg=audit({stamp}): proctitle={comm.encode().hex().upper()}")
            else:
                emit(rnd.choice(OTHER_RECORDS).format(stamp=stamp, pid=pid))
    print(f"{args.output}: {lines} lines, {denials} denials of {len(distinct)} distinct, "
          f"{len({d[:3] for d in distinct})} distinct heads", file=sys.stderr)


if __name__ == "__main__":
    main()
