// Interface matching: every key searched in every catalogue line.
#include "fuzz/reference.h"
#include "generator/catalogue/index.h"
#include "generator/catalogue/match.h"
#include "generator/intake/denials.h"
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace generator;

using testsupport::Pairs;
using testsupport::pairs;

namespace {

// What the rule indexing files for one rule.
void file_rule(IndexResult& index, const std::string& key, const std::string& domain, const std::string& type,
               const std::string& objclass)
{
    index.pattern_not_matched_domain.emplace(key, domain);
    index.pattern_not_matched_tclass.emplace(key, type);
    index.pattern_not_matched_objclass.emplace(key, objclass);
}

const std::string kReadVar = "a,b,mymodule_read_var,allow $1 var_t:file { read getattr };,";
const std::string kManageVar = "a,b,mymodule_manage_var,allow $1 var_t:file { read write unlink };,";

}  // namespace

TEST(Matching, TwoDomainsOfOneKeyAndTwoCatalogueLines)
{
    const List v_engine = {kReadVar, "a,b,other,allow $1 etc_t:file { read };,", kManageVar, ""};
    IndexResult index;
    index.v_source_interface_pre = {"var_t:file"};
    file_rule(index, "var_t:file", "named_t", "var_t", "file");
    file_rule(index, "var_t:file", "ntpd_t", "var_t", "file");

    const MatchResult match = match_interfaces(index, v_engine);

    EXPECT_EQ(pairs(match.pattern_matched_access_vector),
              (Pairs{{"file ", " read"}, {"file ", " getattr"}, {"file ", " read"}, {"file ", " write"},
                     {"file ", " unlink"}}));
    EXPECT_EQ(match.v_interface_raw, (List{"mymodule_manage_var", "mymodule_read_var"}));
    EXPECT_EQ(match.v_domain_interface,
              (List{"mymodule_read_var(named_t)", "mymodule_read_var(ntpd_t)", "mymodule_manage_var(named_t)",
                    "mymodule_manage_var(ntpd_t)"}));
    EXPECT_EQ(match.v_matched_tmp_objclass, (List{"file", "file"}));
    EXPECT_EQ(match.v_tmp_objclass, (List{"file", "file"}));
    EXPECT_EQ(match.v_matched_tmp_domain, (List{"named_t", "ntpd_t", "var_t", "var_t"}));
    EXPECT_EQ(match.v_tmp_domain, (List{"named_t", "ntpd_t", "var_t", "var_t"}));
    EXPECT_TRUE(match.v_dollar_2_domain.empty());
    EXPECT_TRUE(match.pattern_not_matched_access_vector.empty());
}

TEST(Matching, NoKeysGiveNothing)
{
    IndexResult index;
    file_rule(index, "var_t:file", "named_t", "var_t", "file");
    const MatchResult match = match_interfaces(index, {kReadVar});
    EXPECT_TRUE(match.pattern_matched_access_vector.empty());
    EXPECT_TRUE(match.v_interface_raw.empty());
    EXPECT_TRUE(match.v_domain_interface.empty());
    EXPECT_TRUE(match.v_matched_tmp_objclass.empty());
    EXPECT_TRUE(match.v_matched_tmp_domain.empty());
    EXPECT_TRUE(match.v_tmp_objclass.empty());
    EXPECT_TRUE(match.v_tmp_domain.empty());
}

TEST(Matching, KeyNoLineMentionsStillGivesItsClassesAndTypes)
{
    IndexResult index;
    index.v_source_interface_pre = {"etc_t:dir"};
    file_rule(index, "etc_t:dir", "named_t", "etc_t", "dir");
    const MatchResult match = match_interfaces(index, {kReadVar, ""});
    EXPECT_TRUE(match.pattern_matched_access_vector.empty());
    EXPECT_TRUE(match.v_interface_raw.empty());
    EXPECT_TRUE(match.v_domain_interface.empty());
    EXPECT_EQ(match.v_matched_tmp_objclass, (List{"dir"}));
    EXPECT_EQ(match.v_tmp_objclass, (List{"dir"}));
    EXPECT_EQ(match.v_matched_tmp_domain, (List{"named_t", "etc_t"}));
    EXPECT_EQ(match.v_tmp_domain, (List{"named_t", "etc_t"}));
}

TEST(Matching, LineWithoutNameGivesPermissionsButNoCall)
{
    IndexResult index;
    index.v_source_interface_pre = {"var_t:file"};
    file_rule(index, "var_t:file", "named_t", "var_t", "file");
    const MatchResult match = match_interfaces(index, {"a,allow $1 var_t:file { read };"});
    EXPECT_EQ(pairs(match.pattern_matched_access_vector), (Pairs{{"file ", " read"}}));
    EXPECT_TRUE(match.v_interface_raw.empty());
    EXPECT_TRUE(match.v_domain_interface.empty());
}

TEST(Matching, ClassKeyCarriesOverWithinAPassOnly)
{
    // The second line's clause has no whitespace after its class: its token
    // goes under the class key of the line before. A new pass starts empty,
    // and a token without a class key is not taken.
    const std::string no_class_key = "a,b,n2,allow $1 var_t:file{read write}; other_t:x";
    IndexResult index;
    index.v_source_interface_pre = {"var_t:file", "other_t:x"};
    file_rule(index, "var_t:file", "named_t", "var_t", "file");
    file_rule(index, "other_t:x", "named_t", "other_t", "x");
    const MatchResult match = match_interfaces(index, {kReadVar, no_class_key});
    EXPECT_EQ(pairs(match.pattern_matched_access_vector),
              (Pairs{{"file ", " read"}, {"file ", " getattr"}, {"file ", " write"}}));
    EXPECT_EQ(match.v_interface_raw, (List{"mymodule_read_var", "n2"}));
    // Each interface and domain is called once; the writer would keep one anyway.
    EXPECT_EQ(match.v_domain_interface, (List{"mymodule_read_var(named_t)", "n2(named_t)"}));
}

TEST(Matching, RepeatedKeysArePassedOnceAndCallOnce)
{
    IndexResult index;
    // The rule indexing lists var_t:file twice when another key sorts between.
    index.v_source_interface_pre = {"var_t:file", "etc_t:dir", "var_t:file"};
    file_rule(index, "var_t:file", "a_t", "var_t", "file");
    file_rule(index, "etc_t:dir", "b_t", "etc_t", "dir");
    // Two rules of one key and domain that differ in their permissions.
    file_rule(index, "var_t:file", "a_t", "var_t", "file");
    const MatchResult match =
        match_interfaces(index, {kReadVar, "a,b,mymodule_read_var,allow $1 etc_t:dir { search };,"});
    // The same name found through two keys is listed once.
    EXPECT_EQ(match.v_interface_raw, (List{"mymodule_read_var"}));
    // Every rule of the key would call it again with the same text; each
    // interface and domain is called once.
    EXPECT_EQ(match.v_domain_interface, (List{"mymodule_read_var(a_t)", "mymodule_read_var(b_t)"}));
    // A second pass of var_t:file would add all of this again, to be sorted
    // away by the writer; there is none.
    EXPECT_EQ(match.pattern_matched_access_vector.count("file "), 2u);
    EXPECT_EQ(match.pattern_matched_access_vector.count("dir "), 1u);
    EXPECT_EQ(match.v_matched_tmp_objclass, (List{"file", "file", "dir"}));
    EXPECT_EQ(match.v_tmp_domain, (List{"a_t", "a_t", "var_t", "var_t", "b_t", "etc_t"}));
}

TEST(Matching, ModuleEqualsThatOfEveryPassAndEveryCall)
{
    // Keys that come back once per domain (rules sort by domain first), names
    // found through several keys, special forms, a line without a name and a
    // clause without a class key: the module is that of matching every pass
    // of every key and building every call.
    List rules;
    for (const char* domain : {"a_t", "b_t", "c_t", "d_t"})
        for (const char* rest : {" var_t:file { read }", " var_t:file { read write }", " etc_t:dir { search }",
                                 " shell_exec_t:file { execute }", " x.t:file { open }"})
            rules.push_back(std::string("allow ") + domain + rest);
    sort_distinct(rules);
    const List catalogue = {kReadVar,
                            kManageVar,
                            "a,b,mymodule_read_var,allow $1 etc_t:dir { search };,",
                            "a,b,corecmd_shell_domtrans,allow $1 shell_exec_t:file { execute };,",
                            "a,b,files_pid_filetrans,type_transition $1 shell_exec_t:file $2;,",
                            "a,b,,allow $1 var_t:file { lock };,",
                            "a,b,n2,allow $1 var_t:file{read write}; etc_t:dir",
                            "a,b,xt_open,allow $1 xyt:file { open };,"};
    EXPECT_EQ(rule_stages(catalogue, {rules, {}}), reference::module_text(rules, catalogue));

    // The fixture catalogue with the rules of the fixture and real logs.
    std::istringstream in(testsupport::fixture("cat_interfaces.csv"));
    List fixture_catalogue;
    for (std::string line; std::getline(in, line);)
        fixture_catalogue.push_back(line);
    DenialParser parser(0);
    for (const std::string& line : testsupport::fixture_log_lines())
        parser.feed(line);
    const List v2 = parser.finish().v2;
    EXPECT_EQ(rule_stages(fixture_catalogue, {v2, {}}), reference::module_text(v2, fixture_catalogue));
}

TEST(Matching, SpecialFormsGoThroughTheCallBuilder)
{
    IndexResult index;
    index.v_source_interface_pre = {"shell_exec_t:file"};
    file_rule(index, "shell_exec_t:file", "named_t", "shell_exec_t", "file");
    const MatchResult match =
        match_interfaces(index, {"a,b,corecmd_shell_domtrans,allow $1 shell_exec_t:file { execute };,",
                                 "a,b,files_pid_filetrans,type_transition $1 shell_exec_t:file $2;,"});
    EXPECT_EQ(match.v_domain_interface,
              (List{"corecmd_shell_domtrans(named_t,named_domtransed_t)",
                    "files_pid_filetrans(named_t,pid_runtime_t,file)"}));
    EXPECT_EQ(match.v_dollar_2_domain, (List{"named_domtransed_t", "pid_runtime_t"}));
    EXPECT_EQ(match.pattern_not_matched_access_vector.count("process"), 4u);
    // The copied class of the key comes after the first line's transition classes.
    ASSERT_EQ(match.v_matched_tmp_objclass.size(), 10u);
    EXPECT_EQ(match.v_matched_tmp_objclass.front(), "process");
    EXPECT_EQ(match.v_matched_tmp_objclass.back(), "file");
}

TEST(Matching, KeysAreSearchedAsPlainText)
{
    IndexResult index;
    index.v_source_interface_pre = {"var.t:file", "x(t:file", "x[t:file", "x\\:"};
    for (const std::string& key : index.v_source_interface_pre)
        file_rule(index, key, "named_t", "var_t", "file");
    const MatchResult match = match_interfaces(index, {kReadVar, "a,b,weird,allow $1 x(t:file { open };,"});
    // The dot matches only a dot; " x(t:file" is found where it stands.
    EXPECT_EQ(match.v_interface_raw, (List{"weird"}));
    EXPECT_EQ(match.v_domain_interface, (List{"weird(named_t)"}));
    EXPECT_EQ(match.v_tmp_objclass.size(), 4u);
}

TEST(Matching, AfterRuleIndexing)
{
    const IndexResult index =
        index_rules({"allow named_t var_t:file { read write }", "allow ntpd_t var_t:file { getattr }"});
    const MatchResult match = match_interfaces(index, {kReadVar, kManageVar, ""});
    EXPECT_EQ(match.v_domain_interface,
              (List{"mymodule_read_var(named_t)", "mymodule_read_var(ntpd_t)", "mymodule_manage_var(named_t)",
                    "mymodule_manage_var(ntpd_t)"}));
    EXPECT_EQ(match.v_tmp_domain, (List{"named_t", "ntpd_t", "var_t", "var_t"}));
    // What the indexing filed stays its own.
    EXPECT_EQ(index.v_tmp_domain, (List{"named_t", "ntpd_t"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_access_vector), (Pairs{{"file", "read write"}, {"file", "getattr"}}));
    EXPECT_TRUE(match.pattern_not_matched_access_vector.empty());
}
