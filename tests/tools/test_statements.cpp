// Reading the statements of an expanded interface body.
#include "tools/catalogue/m4.h"
#include "tools/catalogue/statements.h"

#include <gtest/gtest.h>

using catalogue::analyse_expansion;
using catalogue::ClassUse;
using catalogue::Rule;

namespace {

using Perms = std::vector<std::string>;

// A rule over sets is expanded into one Rule per source, target and class, while the permission
// set stays whole within each. The first statement gives 1 x 2 x 2 = 4 rules and the second 2 x 1
// x 1 = 2, so six are expected.
TEST(Statements, SetsAreSplitAndNestedPermissionSetsFlattened)
{
    const auto a = analyse_expansion(
        "allow $1 { etc_t etc_runtime_t }:{ file lnk_file } { { getattr open } read getattr };\n"
        "allow { $1 $2 } var_t:dir search;");
    // The order is part of the check: the target varies more slowly than the class, and statements
    // keep their textual order. The getattr named both inside and outside the inner braces appears
    // once.
    const std::vector<Rule> expected{
        {"$1", "etc_t", "file", Perms{"getattr", "open", "read"}},
        {"$1", "etc_t", "lnk_file", Perms{"getattr", "open", "read"}},
        {"$1", "etc_runtime_t", "file", Perms{"getattr", "open", "read"}},
        {"$1", "etc_runtime_t", "lnk_file", Perms{"getattr", "open", "read"}},
        {"$1", "var_t", "dir", Perms{"search"}},
        {"$2", "var_t", "dir", Perms{"search"}},
    };
    EXPECT_EQ(a.rules, expected);
    // Uses are gathered per class, not per rule: four rules on two classes leave one entry each
    // for file and lnk_file, and dir follows because it is met last.
    EXPECT_EQ(a.uses, (std::vector<ClassUse>{{"file", {"getattr", "open", "read"}},
                                             {"lnk_file", {"getattr", "open", "read"}},
                                             {"dir", {"search"}}}));
}

TEST(Statements, RulesThatDoNotSayWhatTheyCoverAreUnreadable)
{
    // Each statement fails for its own reason: a complement, a star, an exclusion inside a set, a
    // missing target, a class name with a capital letter, and an empty permission set.
    const auto a = analyse_expansion(
        "allow $1 etc_t:file ~{ write };\n"
        "allow $1 etc_t:file *;\n"
        "allow $1 { file_type -shadow_t }:file read;\n"
        "allow $1 :file read;\n"
        "allow $1 etc_t:File read;\n"
        "allow $1 etc_t:file { };\n");
    EXPECT_TRUE(a.rules.empty());
    EXPECT_TRUE(a.uses.empty());
    // One count per statement, so a rule that can't be read is reported rather than silently lost,
    // and it leaves neither a partial rule nor a class use.
    EXPECT_EQ(a.unreadable_rules, 6u);
}

TEST(Statements, BlocksDecideWhatCountsAsRuleOrOnlyAsUse)
{
    // An allow inside optional, in either branch, yields only a use, since the block may not take
    // effect; an allow inside if still yields a rule. A dontaudit grants nothing, so it too adds
    // only to the uses.
    const auto a = analyse_expansion(
        "require { type etc_t; class file { read }; }\n"
        "allow $1 etc_t:file read;\n"
        "optional { require { type journald_t; } allow $1 journald_t:fd use; } else { allow $1 kmsg_t:chr_file write; }\n"
        "if (logging_exec) { allow $1 devlog_t:file execute; } else { dontaudit $1 devlog_t:file getattr; }\n"
        "dontaudit $1 shadow_t:file read;\n"
        "allow syslogd_t $1:process signull;\n");
    const std::vector<Rule> expected{
        {"$1", "etc_t", "file", Perms{"read"}},
        {"$1", "devlog_t", "file", Perms{"execute"}},
        {"syslogd_t", "$1", "process", Perms{"signull"}},
    };
    EXPECT_EQ(a.rules, expected);
    // Permissions for a class are merged across statements in order of first appearance: file gets
    // read, then execute from the if branch, then getattr from its else. The later dontaudit read
    // adds nothing new.
    EXPECT_EQ(a.uses, (std::vector<ClassUse>{{"file", {"read", "execute", "getattr"}},
                                             {"fd", {"use"}},
                                             {"chr_file", {"write"}},
                                             {"process", {"signull"}}}));
    // The require block of the optional block needs nothing of the policy.
    EXPECT_EQ(a.required, (std::vector<std::string>{"etc_t"}));
}

TEST(Statements, DeclarationsAndOtherStatements)
{
    const auto other = analyse_expansion(
        "typeattribute $1 file_type;\n"
        "role system_r types $1;\n"
        "allow system_r staff_r;\n"
        "type_transition $1 tmp_t:file $2;\n");
    EXPECT_FALSE(other.declares);
    // Only three of the four statements are counted here; type rules have a list of their own,
    // transitions.
    EXPECT_EQ(other.other_statements, 3u);
    EXPECT_TRUE(other.rules.empty());
    EXPECT_EQ(other.caller_attributes, (std::vector<std::string>{"file_type"}));

    // Each text is analysed by itself, so one recognised declaration can't hide another that is
    // missed. An alias and a permissive statement count as declaring too.
    for (const char* text : {"type $1_t;", "attribute foo_domain;", "bool foo_bar false;", "role foo_r;",
                             "typealias etc_t alias config_t;", "permissive $1;"})
        EXPECT_TRUE(analyse_expansion(text).declares) << text;
    // Declarations inside a require block only name what the policy must hold.
    EXPECT_FALSE(analyse_expansion("require { type etc_t; role staff_r; bool b; attribute a; }").declares);
    // A comma list gives one entry per name, in written order. Types, roles and booleans are
    // listed, but the attribute a is not.
    EXPECT_EQ(analyse_expansion("require { type etc_t, bin_t; role staff_r; bool b; attribute a; }").required,
              (std::vector<std::string>{"etc_t", "bin_t", "staff_r", "b"}));
}

TEST(Statements, TypeRulesAndLevels)
{
    // Two targets times two classes make four transitions, and the other three statements add one
    // each. Unlike allow rules, type rules are recorded even inside optional.
    const auto a = analyse_expansion(
        "type_transition $1 { device_t tmp_t }:{ chr_file blk_file } cardmgr_dev_t;\n"
        "optional { type_change $1 self:process $1_t; }\n"
        "if (b) { type_member $1 x_t:dir y_t; }\n"
        "type_transition $1 device_t:dir dri_device_t \"dri\";\n"
        "require { type z_t; }\n");
    using catalogue::Transition;
    // The word self is replaced by the rule's source, hence $1 as target of the type_change. The
    // last field is the file name without its quotes, or empty when the rule names none.
    EXPECT_EQ(a.transitions, (std::vector<Transition>{
                                 {"type_transition", "$1", "device_t", "chr_file", "cardmgr_dev_t", ""},
                                 {"type_transition", "$1", "device_t", "blk_file", "cardmgr_dev_t", ""},
                                 {"type_transition", "$1", "tmp_t", "chr_file", "cardmgr_dev_t", ""},
                                 {"type_transition", "$1", "tmp_t", "blk_file", "cardmgr_dev_t", ""},
                                 {"type_change", "$1", "$1", "process", "$1_t", ""},
                                 {"type_member", "$1", "x_t", "dir", "y_t", ""},
                                 {"type_transition", "$1", "device_t", "dir", "dri_device_t", "dri"},
                             }));
    EXPECT_FALSE(a.uses_levels);

    for (const char* text : {"range_transition $1 init_exec_t:process s0;",
                             "optional { range_transition $1 x_t:process s0 - mcs_systemhigh; }",
                             "require { sensitivity s0; }", "require { category c0; }",
                             "mlsconstrain file read (h1 dom h2);"})
        EXPECT_TRUE(analyse_expansion(text).uses_levels) << text;
    // "s0" and the like as plain words are no levels.
    EXPECT_FALSE(analyse_expansion("allow $1 s0_t:file read;").uses_levels);
}

TEST(Statements, CallsThatM4LeftAsTheyWere)
{
    // m4 copies a macro it doesn't know to its output unchanged, so the call stands between two
    // rules without a semicolon of its own. Only the name is reported, without the arguments.
    EXPECT_EQ(analyse_expansion("allow $1 a_t:file read;\nfiles_search_pids($1)\nallow $1 b_t:dir search;")
                  .undefined_call,
              "files_search_pids");
    // Conditions, file names and the wrapper's comment lines are no calls.
    EXPECT_EQ(analyse_expansion("##### begin x_read($1) depth: 1\nif (b) { allow $1 a_t:file read; }\n"
                                "if(!c) { type_transition $1 a_t:file b_t \"f(1)\"; }\n# note(x)\n"
                                "##### end x_read($1) depth: 0\n")
                  .undefined_call,
              "");
}

TEST(Statements, ParameterUses)
{
    using catalogue::kUsedAsClass;
    using catalogue::kUsedAsType;
    using catalogue::kUsedOtherwise;
    // The uses of a parameter are flags joined over all statements. $1 is a plain source type, but
    // in $1_t it is only part of a longer name, which adds kUsedOtherwise; $5 occurs only within a
    // quoted file name.
    const auto a = analyse_expansion(
        "allow $1 etc_t:dir { add_name write };\n"
        "type_transition $1 etc_t:$3 $2;\n"
        "allow $1_t $4:file read;\n"
        "type_transition $1 etc_t:file etc_runtime_t \"$5\";\n");
    EXPECT_EQ(a.param_uses.at(1), unsigned(kUsedAsType | kUsedOtherwise));
    EXPECT_EQ(a.param_uses.at(2), unsigned(kUsedAsType));
    EXPECT_EQ(a.param_uses.at(3), unsigned(kUsedAsClass));
    EXPECT_EQ(a.param_uses.at(4), unsigned(kUsedAsType));
    EXPECT_EQ(a.param_uses.at(5), unsigned(kUsedOtherwise));
}

TEST(Statements, CommentsAndWhitespace)
{
    // The newline that ends a comment is kept, as is the space before it, so words on neighbouring
    // lines stay apart. A # inside quotes belongs to the file name and starts no comment.
    EXPECT_EQ(catalogue::strip_comments("allow $1 a_t:file read; # read it\n"
                                        "type_transition $1 b_t:file c_t \"x#y\"; # named\n"),
              "allow $1 a_t:file read; \ntype_transition $1 b_t:file c_t \"x#y\"; \n");
    EXPECT_EQ(catalogue::collapse_whitespace("\n\tallow  $1\n a_t:file\t{ read };  "), "allow $1 a_t:file { read };");
    // A comment must not swallow the end of a statement.
    const auto a = analyse_expansion("allow $1 a_t:file # note ; allow\n read;");
    // The comment holds both a semicolon and the word allow; neither ends or starts a statement,
    // and the permission is still taken from the next line.
    EXPECT_EQ(a.rules, (std::vector<Rule>{{"$1", "a_t", "file", Perms{"read"}}}));
}

TEST(Statements, OwnTextDropsWhatCalledInterfacesProduce)
{
    // The depth on a begin line counts the call just entered, on an end line what remains after
    // leaving. The interface's own text is therefore at depth 1. One marker has a newline among
    // its arguments and so spans two lines.
    const std::string expansion =
        "\n##### begin files_read_etc_files(QRLNARG1) depth: 1\n"
        "allow $1 etc_t:file read;\n"
        "\n##### begin files_search_etc(QRLNARG1) depth: 2\n"
        "allow $1 etc_t:dir search;\n"
        "\n##### begin kernel_search_root(QRLNARG1,\nQRLNARG2) depth: 3\n"
        "allow $1 root_t:dir search;\n"
        "\n##### end kernel_search_root(QRLNARG1,\nQRLNARG2) depth: 2\n"
        "\n##### end files_search_etc(QRLNARG1) depth: 1\n"
        "allow $1 etc_t:lnk_file read;\n"
        "\n##### end files_read_etc_files(QRLNARG1) depth: 0\n";
    const auto own = analyse_expansion(catalogue::own_text(expansion));
    // The lnk_file rule comes after the nested calls have closed, so text must be kept again once
    // the depth is back at 1. The two dir rules, at depths 2 and 3, are dropped.
    EXPECT_EQ(own.rules, (std::vector<Rule>{{"$1", "etc_t", "file", Perms{"read"}},
                                            {"$1", "etc_t", "lnk_file", Perms{"read"}}}));
    EXPECT_EQ(analyse_expansion(expansion).rules.size(), 4u);
    // Without the wrapper's comment lines everything is the body's own.
    EXPECT_EQ(catalogue::own_text("allow $1 etc_t:file read;\n"), "allow $1 etc_t:file read;\n");
}

TEST(Statements, PlaceholdersTurnBackIntoParameters)
{
    using catalogue::placeholder;
    using catalogue::restore_parameters;
    // The digit directly after the prefix selects the parameter, so a suffix such as _tmp_t may
    // follow it without a separator.
    EXPECT_EQ(restore_parameters("allow " + placeholder(1) + " " + placeholder(1) + "_tmp_t:file read; " +
                                 placeholder(9)),
              "allow $1 $1_tmp_t:file read; $9");
    // The bare prefix or one followed by another character stays.
    EXPECT_EQ(restore_parameters("QRLNARG QRLNARGx QRLNARG"), "QRLNARG QRLNARGx QRLNARG");
}

}  // namespace
