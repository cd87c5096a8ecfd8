// Policy module writer: the exact bytes of the module source.
#include "generator/module/writer.h"
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

using namespace generator;

using testsupport::bytes;

namespace {

// Expected module texts start with this shared head. It leaves its block open, so the expectations
// below append the class, type and role lines and then close it themselves with "};".
const std::string& kHead = testsupport::kModuleHead;

// Collects the writer's output in a string stream, so the tests compare exact bytes, with blanks
// and NUL bytes included.
std::string written(const ModuleContents& contents)
{
    std::ostringstream os;
    write_module(os, contents);
    return os.str();
}

// The module text of `rules` (v2) alone.
std::string allow_section(const List& rules)
{
    ModuleContents contents;
    contents.v2 = rules;
    const std::string text = written(contents);
    // With no classes, types or roles set, the head is closed at once. What follows this frame is
    // the text of the rules, which the AllowLines cases can then state without repeating the head.
    const std::string frame = kHead + "};\n\n";
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion contains a bare return and does
    // not compile in a function that returns a string. Only the prefix is compared here; the
    // remainder goes back to the caller.
    EXPECT_EQ(text.compare(0, frame.size(), frame), 0) << text;
    return text.substr(frame.size());
}

}  // namespace

// Fixes the order of the sections: classes, types, roles, the closing brace, an empty line, then
// the rules. Each section is given already sorted, as module_contents hands it over.
TEST(ModuleWriter, ClassesTypesRolesAndRules)
{
    ModuleContents contents;
    contents.v_tmp_objclass = {"dir", "file"};
    // The two entries of file meet on one class line: "getattr open" and "read" are joined in
    // sorted order to "getattr open read".
    contents.pattern_not_matched_access_vector = {{"dir", "search"}, {"file", "getattr open"}, {"file", "read"}};
    contents.v_tmp_domain = {"named_t", "var_log_t", "var_t"};
    contents.v_role = {"system_r"};
    // The last two rules share the head "allow named_t var_t:file", so three rules give two lines,
    // and the second of these holds the permissions of both rules.
    contents.v2 = {"allow named_t var_log_t:dir { search }", "allow named_t var_t:file { getattr open }",
                   "allow named_t var_t:file { read }"};
    EXPECT_EQ(written(contents), kHead +
                                "\tclass dir { search };\n"
                                "\tclass file { getattr open read };\n"
                                "\ttype named_t;\n"
                                "\ttype var_log_t;\n"
                                "\ttype var_t;\n"
                                "\trole system_r;\n"
                                "};\n"
                                "\n"
                                "allow named_t var_log_t:dir { search };\n"
                                "allow named_t var_t:file { getattr open read };\n");
}

// The closing brace and the empty line after it are written even when there is nothing to declare
// and no rule to follow.
TEST(ModuleWriter, EmptyInputsGiveTheBareFrame)
{
    EXPECT_EQ(written({}), kHead + "};\n\n");
}

TEST(ModuleWriter, ClassLines)
{
    struct Case {
        const char* name;
        List classes;
        Multimap access;
        std::string lines;
    };
    // Entries are compared as whole texts, not as single permissions: "read write", "read", "read"
    // leave the two distinct texts "read" and "read write", hence "read read write". Stripping "{
    // getattr open }" removes "{" with the blank after it and then "}", which leaves "getattr open
    // " with its blank; the separator adds a second one before "};". A line needs both a listed
    // class and at least one entry under exactly that name, so "file " finds nothing under "file".
    const Case cases[] = {
        {"distinct texts sorted, multi-permission texts kept whole",
         {"file"}, {{"file", "read write"}, {"file", "read"}, {"file", "read"}}, "\tclass file { read read write };\n"},
        {"braces and the character after each stripped once",
         {"file"}, {{"file", "{ getattr open }"}}, "\tclass file { getattr open  };\n"},
        {"brace at the end of a text", {"file"}, {{"file", "read}"}}, "\tclass file { read };\n"},
        {"class without permissions gives no line", {"dir", "file"}, {{"file", "read"}},
         "\tclass file { read };\n"},
        {"permissions without the class listed give no line", {"file"}, {{"dir", "search"}, {"file", "read"}},
         "\tclass file { read };\n"},
        {"names with a trailing blank find no entries", {"file "}, {{"file", "read"}}, ""},
        {"empty class name", {""}, {{"", "read"}}, "\tclass  { read };\n"},
        {"dollar sign written as it is", {"file"}, {{"file", "$2"}}, "\tclass file { $2 };\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleContents contents;
        contents.v_tmp_objclass = c.classes;
        contents.pattern_not_matched_access_vector = c.access;
        // No types, roles or rules are set, so the class lines are all that stands between the
        // head and the closing frame. A case whose class finds no entries therefore gives the bare
        // frame.
        EXPECT_EQ(written(contents), kHead + c.lines + "};\n\n");
    }
}

// Feeds overlapping lists from the parse, index, match and select results into module_contents,
// then writes the outcome. Duplicates occur within one list as well as between stages, so both
// kinds have to be removed.
TEST(ModuleContents, EveryStageHandsOverItsClassesTypesAndCallsSortedOnce)
{
    ParseResult rules{{"allow a_t b_t:file { read }"}, {"system_r", "object_r", "system_r"}};
    IndexResult index;
    // b_t is repeated within this list, and a_t comes again from the match and the selection. Each
    // must still end up as a single type line.
    index.v_tmp_domain = {"b_t", "a_t", "b_t"};
    // The index result brings a permission for file but sets no class list here; the class itself
    // is declared through the match and selection lists below.
    index.pattern_not_matched_access_vector = {{"file", "read"}};
    MatchResult match;
    match.v_tmp_domain = {"e_t"};
    match.v_matched_tmp_domain = {"a_t", "c_t"};
    // The result types of transitions must be declared too: named_domtransed_t occurs in this list
    // alone and would otherwise be missing from the type lines.
    match.v_dollar_2_domain = {"named_domtransed_t", "c_t"};
    match.v_tmp_objclass = {"file", "file", "dir"};
    match.pattern_not_matched_access_vector = {{"process", "transition"}};
    // The calls arrive unsorted and with a duplicate. Three entries become two, w(a_t) before
    // x(b_t).
    match.v_domain_interface = {"x(b_t)", "w(a_t)", "x(b_t)"};
    SelectResult selection;
    selection.v_matched_tmp_domain = {"d_t", "a_t"};
    selection.v_tmp_objclass = {"process", "file"};
    selection.pattern_not_matched_access_vector = {{"file", "write"}, {"dir", "search"}};

    const ModuleContents contents = module_contents(rules, index, match, selection);
    EXPECT_EQ(contents.v_tmp_objclass, (List{"dir", "file", "process"}));
    // The texts of all stages; their order under a class does not matter.
    testsupport::Pairs access = testsupport::pairs(contents.pattern_not_matched_access_vector);
    // Sorting makes the comparison independent of the order in which the stages were merged. The
    // pair for file comes from the index, process from the match, and dir and the second file
    // entry from the selection.
    std::sort(access.begin(), access.end());
    EXPECT_EQ(access, (testsupport::Pairs{{"dir", "search"}, {"file", "read"}, {"file", "write"},
                                          {"process", "transition"}}));
    // Nine names in five lists come down to six, because a_t occurs three times and b_t and c_t
    // twice each.
    EXPECT_EQ(contents.v_tmp_domain, (List{"a_t", "b_t", "c_t", "d_t", "e_t", "named_domtransed_t"}));
    EXPECT_EQ(contents.v_role, (List{"object_r", "system_r"}));
    // Unlike the other lists, the rules are expected to be exactly those of the parse result.
    EXPECT_EQ(contents.v2, rules.v2);
    EXPECT_EQ(contents.v_domain_interface, (List{"w(a_t)", "x(b_t)"}));
    // The same contents once more as text: the two entries of file share a line, and the calls
    // follow the rules directly, without a semicolon.
    EXPECT_EQ(written(contents), kHead +
                                     "\tclass dir { search };\n"
                                     "\tclass file { read write };\n"
                                     "\tclass process { transition };\n"
                                     "\ttype a_t;\n"
                                     "\ttype b_t;\n"
                                     "\ttype c_t;\n"
                                     "\ttype d_t;\n"
                                     "\ttype e_t;\n"
                                     "\ttype named_domtransed_t;\n"
                                     "\trole object_r;\n"
                                     "\trole system_r;\n"
                                     "};\n"
                                     "\n"
                                     "allow a_t b_t:file { read };\n"
                                     "w(a_t)\n"
                                     "x(b_t)\n");
}

// A head is the rule's text up to the blank after the class name, and rules with equal heads share
// a line. The first head of the list is treated differently from the later ones, so several cases
// put an unrelated a_t:dir rule in front.
TEST(ModuleWriter, AllowLines)
{
    struct Case {
        const char* name;
        List rules;
        std::string lines;
    };
    // For a later head, the line opens with the text of its first rule in list order, which is the
    // smallest when the list is sorted; the distinct texts of its other rules follow, sorted. With
    // "read write" then "read" this gives "read write read". With "read", "read write", "read" the
    // opening "read" is followed by the set of the other two, "read" and "read write". A text is
    // cut out by dropping each brace together with the character next to it inside, so "{read}"
    // gives "ea", and "{}" gives an empty text.
    const Case cases[] = {
        {"first head collects all its texts sorted",
         {"allow a_t b_t:file { read write }", "allow a_t b_t:file { read }"},
         "allow a_t b_t:file { read read write };\n"},
        {"other heads start with the text of their smallest rule",
         {"allow a_t a_t:dir { search }", "allow a_t b_t:file { read write }", "allow a_t b_t:file { read }"},
         "allow a_t a_t:dir { search };\nallow a_t b_t:file { read write read };\n"},
        {"the first text of another head is not merged with the rest",
         {"allow a_t a_t:dir { search }", "allow a_t b_t:file { read }", "allow a_t b_t:file { read write }",
          "allow a_t b_t:file { read }"},
         "allow a_t a_t:dir { search };\nallow a_t b_t:file { read read read write };\n"},
        {"class name runs to the next blank",
         {"allow a_t b_t:file:x{ read }"}, "allow a_t b_t:file:x{ { read };\n"},
        {"rule without colon gives no line", {"allow a_t b_t file { read }"}, ""},
        {"rule without braces keeps the text the previous rule left",
         {"allow a_t b_t:file { read }", "allow a_t c_t:file"},
         "allow a_t b_t:file { read };\nallow a_t c_t:file { read };\n"},
        {"rule without braces before any text", {"allow a_t b_t:file"}, "allow a_t b_t:file {  };\n"},
        {"a colonless rule does not set the text", {"allow a_t b_t:file", "allow x { write }", "allow y:z"},
         "allow a_t b_t:file {  };\nallow y:z {  };\n"},
        {"short brace groups", {"allow a_t b_t:file {read}", "allow a_t c_t:file {}"},
         "allow a_t b_t:file { ea };\nallow a_t c_t:file {  };\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a separate call of the writer, so a text carried over from one rule to the
        // next can only come from the same case.
        EXPECT_EQ(allow_section(c.rules), c.lines);
    }
}

// The calls come straight after the last rule with no empty line between, each on its own line and
// just as given.
TEST(ModuleWriter, InterfaceCallsFollowTheRules)
{
    ModuleContents contents;
    contents.v2 = {"allow named_t var_t:file { read }"};
    contents.v_domain_interface = {"mymodule_manage_var(named_t)", "mymodule_read_var(ntpd_t)"};
    EXPECT_EQ(written(contents), kHead +
                                     "};\n"
                                     "\n"
                                     "allow named_t var_t:file { read };\n"
                                     "mymodule_manage_var(named_t)\n"
                                     "mymodule_read_var(ntpd_t)\n");
}

// Text passes through as raw bytes: neither a NUL nor a byte above 0x7f may end, split or change a
// name.
TEST(ModuleWriter, BytesWrittenUnchanged)
{
    ModuleContents contents;
    // A plain conversion from a character pointer would stop at the NUL and leave "a", so the
    // literal goes through bytes.
    const std::string nul_type = bytes("a\0_t");
    contents.v_tmp_domain = {nul_type, "\xe9_t"};
    // In Latin-1, 0xa0 is the no-break space, yet the class name must run on through it to the
    // real blank. The escape ends before "l", which is no hex digit; a following letter from a to
    // f would be read as part of it.
    contents.v2 = {bytes("allow a_t b_t:fi\xa0le { r\0d }")};
    EXPECT_EQ(written(contents), kHead + "\ttype " + nul_type + ";\n\ttype \xe9_t;\n};\n\n" +
                                     bytes("allow a_t b_t:fi\xa0le { r\0d };\n"));
}

// Runs the whole chain from rules and an interface catalogue to the module text, where the other
// tests set the writer's input by hand.
TEST(ModuleWriter, ModuleFromRulesAndCatalogue)
{
    // One entry per line, and the empty piece after the final newline.
    List v_engine;
    // getline drops the line ends, so an entry holds the text of its line alone.
    std::istringstream catalogue(testsupport::fixture("cat_interfaces.csv"));
    for (std::string line; std::getline(catalogue, line);)
        v_engine.push_back(line);
    v_engine.emplace_back();
    const List v2 = {"allow named_t shell_exec_t:file { execute }", "allow named_t var_t:file { read }",
                     "allow ntpd_t var_t:file { write }"};

    // Checks the matching by itself first, so that a failure here can be told apart from one in
    // the later stages or the writer.
    EXPECT_EQ(match_interfaces(index_rules(v2), v_engine).v_interface_raw,
              (List{"corecmd_shell_domtrans", "files_manage_var_files", "files_read_var_files"}));
    // The two-statement line of files_read_var_files reads everything between
    // its brace groups as tokens of dir; only the permission names among them
    // are declared. The transition brings its classes and permissions.
    EXPECT_EQ(rule_stages(v_engine, {v2, {"system_r"}}), kHead +
                                "\tclass association { recvfrom sendto };\n"
                                "\tclass capability { net_bind_service };\n"
                                "\tclass dir { getattr open read search };\n"
                                "\tclass file { create execute read unlink write };\n"
                                "\tclass netif { recvfrom sendto tcp_recv tcp_send udp_recv udp_send };\n"
                                "\tclass node { tcp_recv tcp_send udp_recv udp_send };\n"
                                "\tclass packet { recv recvfrom send sendto };\n"
                                "\tclass process { noatsecure rlimitinh siginh transition };\n"
                                "\tclass security { setbool setenforce };\n"
                                "\tclass tcp_socket { name_bind name_connect node_bind recv_msg send_msg };\n"
                                "\tclass udp_socket { name_bind node_bind recv_msg send_msg };\n"
                                "\ttype named_domtransed_t;\n"
                                "\ttype named_t;\n"
                                "\ttype ntpd_t;\n"
                                "\ttype shell_exec_t;\n"
                                "\ttype var_t;\n"
                                "\trole system_r;\n"
                                "};\n"
                                "\n"
                                "allow named_t shell_exec_t:file { execute };\n"
                                "allow named_t var_t:file { read };\n"
                                "allow ntpd_t var_t:file { write };\n"
                                "corecmd_shell_domtrans(named_t,named_domtransed_t)\n"
                                "files_manage_var_files(named_t)\n"
                                "files_manage_var_files(ntpd_t)\n"
                                "files_read_var_files(named_t)\n"
                                "files_read_var_files(ntpd_t)\n");
}

namespace {

// "p_0000", "p_0001", ... : `count` permission texts of one width from `from`.
List numbered(const char* prefix, int from, int count)
{
    List texts;
    char buf[32];
    for (int i = from; i < from + count; ++i) {
        // The zero padding keeps numbers below 10000 at one width. Sorting by bytes then equals
        // numeric order, which the expected texts rely on because the writer sorts, and every text
        // adds the same number of bytes to a line. snprintf cuts off at the buffer's size.
        std::snprintf(buf, sizeof buf, "%s%04d", prefix, i);
        texts.emplace_back(buf);
    }
    return texts;
}

// Each text followed by one blank.
std::string joined(const List& texts)
{
    // The blank after the last text belongs to the expected output: it stands before the closing
    // "};" and also before a line break.
    std::string out;
    for (const std::string& t : texts)
        out += t + ' ';
    return out;
}

}  // namespace

// The length is checked after a text has been added, and a break is written only when another text
// follows. Lines may therefore run past 4000 bytes by part of a text.
TEST(ModuleWriter, LongClassLinesGoOnAfterTwoTabs)
{
    // "\tclass file { " is 14 bytes and each text with its blank 10: the
    // 399th text takes the line to 4004 bytes, past 4000.
    struct Case {
        const char* name;
        int texts;
        std::string lines;
    };
    // With 398 texts the line has 3994 bytes, and the next one crosses the bound. A continuation
    // starts with two tabs, so 2 + 400 * 10 = 4002 bytes are reached at its 400th text. Of 900
    // texts, 399 + 400 = 799 fill two lines and 101 are left for the third.
    const Case cases[] = {
        {"the text that crosses the bound is the last: no continuation", 399,
         "\tclass file { " + joined(numbered("perm_", 0, 399)) + "};\n"},
        {"a line end after the crossing text, then again after the continuation crosses", 900,
         "\tclass file { " + joined(numbered("perm_", 0, 399)) + "\n\t\t" + joined(numbered("perm_", 399, 400)) +
             "\n\t\t" + joined(numbered("perm_", 799, 101)) + "};\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleContents contents;
        contents.v_tmp_objclass = {"file"};
        for (const std::string& perm : numbered("perm_", 0, c.texts))
            contents.pattern_not_matched_access_vector.emplace("file", perm);
        EXPECT_EQ(written(contents), kHead + c.lines + "};\n\n");
    }
    // The first line is 4004 bytes long, the continuation 4002.
    const std::string three = cases[1].lines;
    // The offset of the first line end equals the length of the line before it. The continuation
    // starts one byte later, at 4005, which is why that offset is subtracted below.
    EXPECT_EQ(three.find('\n'), 4004u);
    EXPECT_EQ(three.find('\n', 4005) - 4005, 4002u);
}

// The allow lines follow the same bound as the class lines, and this case lands on it exactly: a
// line of 4000 bytes goes on, and only a longer one is broken.
TEST(ModuleWriter, LongAllowLinesGoOnAfterTwoTabs)
{
    // The head "allow a_t b_t:file" is not the first head, so its line starts
    // with the text of its smallest rule, "p_0000 pz", in front of the
    // sorted rest. With " { " that is 31 bytes, and 567 more texts of 7
    // bytes each make exactly 4000: no line end yet. The 568th crosses.
    List rules{"allow a_t a_t:dir { search }", "allow a_t b_t:file { p_0000 pz }"};
    for (const std::string& perm : numbered("p_", 0, 1200))
        rules.push_back("allow a_t b_t:file { " + perm + " }");
    // Sorting puts "{ p_0000 pz }" before "{ p_0000 }", because "p" is smaller than "}" at the
    // first difference. The pz rule thus comes first under its head and opens the line.
    std::sort(rules.begin(), rules.end());
    // p_0000 is in here again, since its own rule is separate from the one with pz and its text is
    // not merged with the opening one.
    const List rest = numbered("p_", 0, 1200);
    // The first line ends at 31 + 568 * 7 = 4007 bytes. A continuation has 2 + 571 * 7 = 3999
    // bytes after 571 texts, so it takes a 572nd and ends at 4006; 568 + 572 = 1140 leaves 60
    // texts for the last line.
    const std::string expected = "allow a_t a_t:dir { search };\n"
                                 "allow a_t b_t:file { p_0000 pz " +
                                 joined(List(rest.begin(), rest.begin() + 568)) + "\n\t\t" +
                                 joined(List(rest.begin() + 568, rest.begin() + 1140)) + "\n\t\t" +
                                 joined(List(rest.begin() + 1140, rest.end())) + "};\n";
    EXPECT_EQ(allow_section(rules), expected);
    // Skips the short a_t:dir line, so the length measured next is that of the long line alone.
    const std::size_t second = expected.find('\n') + 1;
    EXPECT_EQ(expected.find('\n', second) - second, 4007u);

    // A short line is written as before.
    EXPECT_EQ(allow_section({"allow a_t b_t:file { read }", "allow a_t b_t:file { write }"}),
              "allow a_t b_t:file { read write };\n");
}
