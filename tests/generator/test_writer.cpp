// Policy module writer: the exact bytes of the module source.
#include "catalogue/index.h"
#include "catalogue/match.h"
#include "module/select.h"
#include "module/writer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace generator;

namespace {

const std::string& kHead = testsupport::kModuleHead;

// A string literal with its embedded NUL bytes.
template <std::size_t N>
std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

std::string written(generator::Run& run)
{
    std::ostringstream os;
    write_module(os, run);
    return os.str();
}

// The module text of `rules` (v2) alone.
std::string allow_section(const List& rules)
{
    generator::Run run;
    run.v2 = rules;
    const std::string text = written(run);
    const std::string frame = kHead + "};\n\n";
    EXPECT_EQ(text.compare(0, frame.size(), frame), 0) << text;
    return text.substr(frame.size());
}

}  // namespace

TEST(ModuleWriter, ClassesTypesRolesAndRules)
{
    generator::Run run;
    run.v_tmp_objclass = {"file", "dir"};
    run.pattern_not_matched_access_vector = {{"dir", "search"}, {"file", "getattr open"}, {"file", "read"}};
    run.v_tmp_domain = {"named_t", "var_t", "var_log_t"};
    run.v_role = {"system_r"};
    run.v2 = {"allow named_t var_log_t:dir { search }", "allow named_t var_t:file { getattr open }",
              "allow named_t var_t:file { read }"};
    EXPECT_EQ(written(run), kHead +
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

TEST(ModuleWriter, EmptyInputsGiveTheBareFrame)
{
    generator::Run run;
    EXPECT_EQ(written(run), kHead + "};\n\n");
}

TEST(ModuleWriter, ClassLines)
{
    struct Case {
        const char* name;
        List classes;
        Multimap access;
        std::string lines;
    };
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
        {"duplicates of a class name give one line", {"file", "file", "dir", "file"},
         {{"file", "read"}, {"dir", "search"}},
         "\tclass dir { search };\n\tclass file { read };\n"},
        {"empty class name", {""}, {{"", "read"}}, "\tclass  { read };\n"},
        {"dollar sign written as it is", {"file"}, {{"file", "$2"}}, "\tclass file { $2 };\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        generator::Run run;
        run.v_tmp_objclass = c.classes;
        run.pattern_not_matched_access_vector = c.access;
        EXPECT_EQ(written(run), kHead + c.lines + "};\n\n");
    }
}

TEST(ModuleWriter, TypeLinesFromAllThreeListsOnce)
{
    generator::Run run;
    run.v_tmp_domain = {"b_t", "a_t", "b_t"};
    run.v_matched_tmp_domain = {"a_t", "c_t"};
    run.v_dollar_2_domain = {"named_domtransed_t", "c_t"};
    run.v_role = {"system_r", "object_r", "system_r"};
    EXPECT_EQ(written(run), kHead +
                                "\ttype a_t;\n"
                                "\ttype b_t;\n"
                                "\ttype c_t;\n"
                                "\ttype named_domtransed_t;\n"
                                "\trole object_r;\n"
                                "\trole system_r;\n"
                                "};\n\n");
}

TEST(ModuleWriter, AllowLines)
{
    struct Case {
        const char* name;
        List rules;
        std::string lines;
    };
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
        EXPECT_EQ(allow_section(c.rules), c.lines);
    }
}

TEST(ModuleWriter, InterfaceCallsFollowTheRulesSortedOnce)
{
    generator::Run run;
    run.v2 = {"allow named_t var_t:file { read }"};
    run.v_domain_interface = {"mymodule_read_var(ntpd_t)", "mymodule_manage_var(named_t)",
                              "mymodule_read_var(ntpd_t)"};
    EXPECT_EQ(written(run), kHead +
                                "};\n"
                                "\n"
                                "allow named_t var_t:file { read };\n"
                                "mymodule_manage_var(named_t)\n"
                                "mymodule_read_var(ntpd_t)\n");
}

TEST(ModuleWriter, BytesWrittenUnchanged)
{
    generator::Run run;
    const std::string nul_type = bytes("a\0_t");
    run.v_tmp_domain = {nul_type, "\xe9_t"};
    run.v2 = {bytes("allow a_t b_t:fi\xa0le { r\0d }")};
    EXPECT_EQ(written(run), kHead + "\ttype " + nul_type + ";\n\ttype \xe9_t;\n};\n\n" +
                                bytes("allow a_t b_t:fi\xa0le { r\0d };\n"));
}

TEST(ModuleWriter, ModuleFromRulesAndCatalogue)
{
    generator::Run run;
    // One entry per line, and the empty piece after the final newline.
    std::istringstream catalogue(testsupport::fixture("cat_interfaces.csv"));
    for (std::string line; std::getline(catalogue, line);)
        run.v_engine.push_back(line);
    run.v_engine.emplace_back();
    run.v2 = {"allow named_t shell_exec_t:file { execute }", "allow named_t var_t:file { read }",
              "allow ntpd_t var_t:file { write }"};
    run.v_role = {"system_r"};

    index_rules(run.v2, run);
    match_interfaces(run);
    select_interfaces(run);

    EXPECT_EQ(run.v_interface_raw, (List{"corecmd_shell_domtrans", "files_manage_var_files", "files_read_var_files"}));
    // The two-statement line of files_read_var_files files everything between
    // its brace groups as permissions of dir; the lone "{" becomes an empty
    // text. The transition brings its classes and permissions.
    EXPECT_EQ(written(run), kHead +
                                "\tclass association { recvfrom sendto };\n"
                                "\tclass capability { net_bind_service };\n"
                                "\tclass dir {  $1 ,allow getattr open read search var_t:file };\n"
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
