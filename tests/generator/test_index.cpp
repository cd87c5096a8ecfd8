// Rule indexing: each allow rule cut into its pieces and filed under its key.
#include "generator/catalogue/index.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace generator;

using testsupport::bytes;
using testsupport::Pairs;
using testsupport::pairs;

TEST(RuleIndex, ThreeRulesOfTwoKeys)
{
    const IndexResult index = index_rules({"allow named_t etc_t:file { read }", "allow named_t var_t:file { read write }",
                             "allow ntpd_t var_t:file { getattr }"});
    EXPECT_EQ(index.v_source_interface_pre, (List{"etc_t:file", "var_t:file"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_domain),
              (Pairs{{"etc_t:file", "named_t"}, {"var_t:file", "named_t"}, {"var_t:file", "ntpd_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_tclass),
              (Pairs{{"etc_t:file", "etc_t"}, {"var_t:file", "var_t"}, {"var_t:file", "var_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_objclass),
              (Pairs{{"etc_t:file", "file"}, {"var_t:file", "file"}, {"var_t:file", "file"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_access_vector),
              (Pairs{{"file", "read"}, {"file", "read write"}, {"file", "getattr"}}));
    EXPECT_EQ(index.v_tmp_domain, (List{"named_t", "named_t", "ntpd_t"}));
}

TEST(RuleIndex, NoRulesLeaveEverythingEmpty)
{
    const IndexResult index = index_rules({});
    EXPECT_TRUE(index.v_source_interface_pre.empty());
    EXPECT_TRUE(index.pattern_not_matched_domain.empty());
    EXPECT_TRUE(index.pattern_not_matched_tclass.empty());
    EXPECT_TRUE(index.pattern_not_matched_objclass.empty());
    EXPECT_TRUE(index.pattern_not_matched_access_vector.empty());
    EXPECT_TRUE(index.v_tmp_domain.empty());
}

TEST(RuleIndex, OnlyAdjacentRepeatsOfAKeyCollapse)
{
    // Two rules that differ only in their domain, side by side: one key entry.
    IndexResult index = index_rules({"allow a_t x_t:file { read }", "allow b_t x_t:file { read }"});
    EXPECT_EQ(index.v_source_interface_pre, (List{"x_t:file"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_domain), (Pairs{{"x_t:file", "a_t"}, {"x_t:file", "b_t"}}));

    // A rule of another key in between: the key is listed again.
    index = index_rules({"allow a_t x_t:file { read }", "allow b_t y_t:dir { search }", "allow c_t x_t:file { read }"});
    EXPECT_EQ(index.v_source_interface_pre, (List{"x_t:file", "y_t:dir", "x_t:file"}));
}

TEST(RuleIndex, PermissionTextCutsTwoCharactersAtEachEnd)
{
    struct Case {
        const char* rule;
        const char* text;
    };
    const Case cases[] = {
        {"allow a_t b_t:file { read write }", "read write"},
        {"allow a_t b_t:file {read}", "ea"},
        {"allow a_t b_t:file {ab}", ""},
        {"allow a_t b_t:file {a}", ""},
        {"allow a_t b_t:file {}", ""},
        // From the first opening to the last closing brace.
        {"allow a_t b_t:file { a } x { b }", "a } x { b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const IndexResult index = index_rules({c.rule});
        EXPECT_EQ(pairs(index.pattern_not_matched_access_vector), (Pairs{{"file", c.text}}));
    }
}

TEST(RuleIndex, ContextWithoutType)
{
    // The domain field holds the whole source context: the domain becomes the
    // first later index holding _t, the key the whole context word, the class
    // everything after its first colon.
    const IndexResult index = index_rules({"allow scontext=system_u:system_r:foo:s0 var_t:file { read }"});
    EXPECT_EQ(index.v_tmp_domain, (List{"var_t"}));
    EXPECT_EQ(index.v_source_interface_pre, (List{"scontext=system_u:system_r:foo:s0"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_objclass),
              (Pairs{{"scontext=system_u:system_r:foo:s0", "system_r:foo:s0"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_tclass), (Pairs{{"scontext=system_u:system_r:foo:s0", "var_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_domain), (Pairs{{"scontext=system_u:system_r:foo:s0", "var_t"}}));
}

TEST(RuleIndex, PiecesThatDoNotMatchKeepThePreviousRulesValues)
{
    // The second rule has no colon and no brace group: it is filed under the
    // key, class and target type of the first, with its own domain and the
    // permission text of the first.
    const IndexResult index = index_rules({"allow a_t b_t:file { read }", "allow c_t nocolon"});
    EXPECT_EQ(index.v_source_interface_pre, (List{"b_t:file"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_domain), (Pairs{{"b_t:file", "a_t"}, {"b_t:file", "c_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_tclass), (Pairs{{"b_t:file", "b_t"}, {"b_t:file", "b_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_objclass), (Pairs{{"b_t:file", "file"}, {"b_t:file", "file"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_access_vector), (Pairs{{"file", "read"}, {"file", "read"}}));
    EXPECT_EQ(index.v_tmp_domain, (List{"a_t", "c_t"}));
}

TEST(RuleIndex, RuleBeforeAnyMatchIsFiledUnderEmptyStrings)
{
    // Nothing matched yet in the index: every piece is the empty string, and the
    // empty key is not listed (it equals the empty previous key).
    const IndexResult index = index_rules({"deny", "allow a_t b_t:file { read }"});
    EXPECT_EQ(index.v_source_interface_pre, (List{"b_t:file"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_domain), (Pairs{{"", ""}, {"b_t:file", "a_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_tclass), (Pairs{{"", ""}, {"b_t:file", "b_t"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_objclass), (Pairs{{"", ""}, {"b_t:file", "file"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_access_vector), (Pairs{{"", ""}, {"file", "read"}}));
    EXPECT_EQ(index.v_tmp_domain, (List{"a_t"}));
}

TEST(RuleIndex, CharacterClassesActOnBytes)
{
    // 0xE9 is no letter, 0xA0 and 0x85 are no whitespace; NUL is data.
    const std::string rule = bytes("allow a\xe9_t b_t:fi\xa0le\x85{ re\0ad }");
    const IndexResult index = index_rules({rule});
    EXPECT_EQ(index.v_tmp_domain, (List{"_t"}));
    EXPECT_EQ(index.v_source_interface_pre, (List{"b_t:fi\xa0le\x85{"}));
    EXPECT_EQ(pairs(index.pattern_not_matched_objclass), (Pairs{{"b_t:fi\xa0le\x85{", "fi\xa0le\x85{"}}));
    EXPECT_EQ(pairs(index.pattern_not_matched_access_vector), (Pairs{{"fi\xa0le\x85{", bytes("re\0ad")}}));
}
