#!/usr/bin/env python3
"""Rebuilds the seed corpus fuzz/corpus/<target>/ from the test fixtures and a
few catalogue lines of the documented shapes. Run from anywhere; the files are
small and kept in the repository."""
import hashlib
import pathlib
import re
import shutil

here = pathlib.Path(__file__).resolve().parent
fixtures = here.parent / "tests" / "generator" / "fixtures"
SEP = b"\n%%%%\n"

CATALOGUE = [
    b"a,b,mymodule_read_data,allow $1 mymodule_data_t:file { read getattr };,",
    b"a,b,files_read_etc_files,allow $1 etc_t:file { open read getattr };,allow $1 etc_t:dir { search };,",
    b"a,b,Read_Var_files,allow $1 var_t:file { read };,",
    b"a,b,,allow $1 x_t:file { read };",
    b"a,b,fs_mount,allow $1 fs_t:filesystem { mount };,",
    b"a,b,userdom_read_home,allow $1 user_home_t:file\t{ read };, read;,",
    b"a,b,term_use_tty,allow $1 tty_device_t:chr_file { ioctl read write };,",
    b"a,b,cron_search_spool,allow $1 var_spool_t:dir { search };,",
    b"a,b,nobrace,allow $1 x_t:file{read};,",
    b",,,",
]

KEY_LINES = [
    (b"mymodule_data_t:file", CATALOGUE[0]),
    (b"fs_t:file", CATALOGUE[4]),
    (b"var_t:file", b"a,b,read_var,allow $1,var_t:file { read };"),
    (b"var_t:file", b"a,b,read_var,allow $1 { var_t }:file { read };"),
    (b"x_t:dir", b"a,b,two_statements,allow $1 x_t:dir { search };,allow $1 x_t:file { read };,"),
    (b"x_t:file", CATALOGUE[3]),
    (b"x_t:file", CATALOGUE[8]),
    (b"user_home_t:file", CATALOGUE[5]),
    (b"my_container.process:fd", b"a,b,container_use,allow $1 my_container.process:fd { use };,"),
    (b"scontext=system_u:system_r:kernel:s0:file", b"a,b,c,allow $1 kernel:file { read };"),
    (b"", b",,,"),
    # Keys on which Boost 1.74's compiler would never return (a possessive
    # quantifier, a comment group, another character): plain text now.
    (b"a++(?#)b_t:file", b"a,b,c,allow $1 ab_t:file { read };,"),
    (b"++(?#a%\xff=\x0c'a%\xff, ?\x03x?x xxx(x)\x03 &++(?'a%\xff\x0cv0", b""),
]


REVIEW_TEXTS = [
    b"b1 && !(b2 || b3) ^ b4 == b5\n##### begin demo(demo_t) depth: 1\nrequire { type etc_t; class file { read }; }\n"
    b"allow demo_t { etc_t -shadow_t }:{ file dir } { read ~write };\noptional { if (b1) { allow demo_t etc_t:file *; }"
    b" else { dontaudit demo_t etc_t:file ~{ read }; } } else { typeattribute demo_t a1, a2; }\n"
    b"type_transition demo_t etc_t:file new_t \"na;me\";\nrole system_r types { demo_t };\n"
    b"##### end demo(demo_t) depth: 0\n",
    b"module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\tclass file { read \n\t\twrite };\n};\n\n"
    b"allow a_t b_t:file { read \n\t\twrite };\ndemo(a_t,b_t,file)\n",
    b"module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype a_t;\n};\n\nallow a_t b_t:file { read };\n# a comment\n\n"
    b"# Set aside: /p lacks what these denials name, so no module can allow them.\n"
    b"# allow a_t c_t:file { read };\t(type c_t)\n# role r_r;\n\n"
    b"# Set aside: these denials name words that m4 would replace when the module is built, so no module can allow"
    b" them.\n# allow a_t b_t:file { dnl };\t(m4 dnl)\n",
]


def write(target, data):
    d = here / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main():
    shutil.rmtree(here / "corpus", ignore_errors=True)
    logs = [p.read_bytes() for p in sorted(fixtures.glob("*.log"))]
    denial_lines = [l for log in logs for l in log.splitlines() if b"denied" in l]

    for i, log in enumerate(logs):
        write("denial_parser", b"01"[i % 2:i % 2 + 1] + log)
    for line in denial_lines:
        write("denial_parser", b"0" + line)

    for key, line in KEY_LINES:
        write("catalogue_readers", key + b"\n" + line)

    catalogue = b"\n".join(CATALOGUE) + b"\n"
    for log in logs:
        write("generator_run", b"\x00" + log + SEP + catalogue)
        # With an earlier working log holding the first denial: only later ones are added.
        write("generator_run", b"\x00" + log + SEP + catalogue + SEP + denial_lines[0] + b"\n")
        # The 30-minute window, no earlier working log, an old module file.
        write("generator_run", b"\x0b" + log + SEP + catalogue)
    write("generator_run", b"\x00" + denial_lines[0] + b"\n" + SEP + SEP + b"note without newline")
    # An interrupted append: the working log ends with the beginning of a record.
    write("generator_run", b"\x00" + denial_lines[0] + b"\n" + denial_lines[1] + b"\n" + SEP + SEP
          + denial_lines[0] + b"\n" + denial_lines[1][:60])
    # Which records are new: copies of the anchor at the end of the working
    # log and in the log, records out of stamp order, an anchor in no log
    # (the bound decides), lines that are no records.
    def rec(stamp, perm):
        return (b"type=AVC msg=audit(" + stamp + b"): avc:  denied  { " + perm + b" } for  pid=1 "
                b"scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 tclass=file")
    r1, r2, r3 = rec(b"1700000000.300:3", b"read"), rec(b"1700000000.100:1", b"write"), rec(b"1700000000.200:2", b"open")
    for audit, working in [
        ([r1, r1, r2], [r1]), ([r1, r2, r1, r3], [r1, r1]), ([r1, r1, r1], [r1, r1]), ([r1, r2, r3], [r1, b"note"]),
        ([r2, r3], [r1]), ([r3, r2], [r3, r1]), ([r1, r2], [r2, b"type=SYSCALL msg=audit(1800000000.1:1): x"]),
    ]:
        write("generator_run", b"\x00" + b"\n".join(audit) + b"\n" + SEP + SEP + b"\n".join(working) + b"\n")
    write("generator_run", b"\x00" + r1 + b"\ntype=AVC msg=audit(06/18/2025 09:12:11.727:4997933) : avc:  denied  "
          b"{ read }\naudit(0.0:4): avc: denied { x }\navc:  denied  { y }\n" + r2 + b"\n" + SEP + SEP + r1 + b"\n")
    hostile = re.sub(rb"tcontext=([^: ]*):([^: ]*):([^: ]*)", rb"tcontext=\1:\2:a++(?#)b_t", denial_lines[0], count=1)
    write("generator_run", b"\x00" + hostile + b"\n" + SEP + catalogue)
    for choice in range(1, 5):
        write("generator_run", bytes([choice << 4]) + denial_lines[0] + b"\n" + SEP + catalogue)

    # Needles (interface names, keys) on the first line, then catalogue lines
    # or rule texts.
    names = b" ".join(re.findall(rb"^[^,]*,[^,]*,([a-z0-9_]+),", catalogue, re.M))
    write("rule_stages", names + b" read_data data_t:file x_t:file _t:\n" + catalogue)
    rules = [re.sub(rb"^allow ([^ ]+) ([^ ]+) (.*);$", rb"allow \1 \2 \3", l)
             for p in sorted(fixtures.glob("*.te")) for l in p.read_bytes().splitlines() if l.startswith(b"allow ")]
    write("rule_stages", b"var_t:file etc_t:dir\n" + b"\n".join(rules[:200]))
    write("rule_stages", b"a ab abc bc c\nxabcx\n\tb c\n:{ a_t }: b_t ;,\nallow $1 { x_t y_t }:file *:\x0b read;,")

    # The review's readers: generated modules, and expanded text with blocks.
    for module in sorted(fixtures.glob("*.te")):
        write("review_readers", module.read_bytes())
    for text in REVIEW_TEXTS:
        write("review_readers", text)


if __name__ == "__main__":
    main()
