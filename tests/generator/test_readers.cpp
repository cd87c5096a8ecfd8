// Readers of one interface catalogue line: key test, permission clause, name.
#include "generator/catalogue/readers.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using namespace generator;
using testsupport::bytes;

namespace {

// The line has two leading fields, the interface name and the body, each ended by a comma. The
// key, clause and name tests below all take expected values from it, so a change to its text has
// to be carried into their tables.
const std::string kExampleLine = "a,b,mymodule_read_data,allow $1 mymodule_data_t:file { read getattr };,";

}  // namespace

// A line passes when the key stands after a blank and the next character cannot continue a class
// name, or the line ends there. One unfit hit does not end the search: in the line with
// fs_t:filesystem and then fs_t:file; the first hit is followed by "s", the second by ";", and the
// line passes.
TEST(KeyTest, BlankFollowedByTheKey)
{
    struct Case {
        const char* key;
        std::string line;
        bool passes;
    };
    const Case cases[] = {
        {"mymodule_data_t:file", kExampleLine, true},
        {"mymodule_data_t:dir", kExampleLine, false},
        // The empty last entry of the catalogue.
        {"mymodule_data_t:file", "", false},
        // The class is compared whole: the key's class must not go on.
        {"fs_t:file", "a,b,fs_mount,allow $1 fs_t:filesystem { mount };,", false},
        {"user_home_t:file", "a,b,c,allow $1 user_home_t:file_class_set { read };,", false},
        {"fs_t:file", "a,b,c,allow $1 fs_t:filesystem { mount }; allow $1 fs_t:file;,", true},
        {"fs_t:file", "a,b,c,allow $1 fs_t:file", true},   // the line's end
        {"fs_t:file", "a,b,c,allow $1 fs_t:file{", true},
        {"fs_t:file", "a,b,c,allow $1 fs_t:fileX", true},  // only [a-z0-9_] goes on a class
        // The type must follow a blank.
        {"var_t:file", "a,b,c,allow $1,var_t:file { read };,", false},
        {"var_t:file", "a,b,c,allow $1 { var_t }:file { read };,", false},
        {"var_t:file", "var_t:file { read }", false},
        {"var_t:file", "x\tvar_t:file { read }", false},
        // A key is plain text: a dot is a dot.
        {"var.t:file", "allow $1 var_t:file { read };", false},
        {"var.t:file", "allow $1 var.t:file { read };", true},
        {"var_t:file", bytes("x\0 var_t:file"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + c.line);
        const KeyTest test(c.key);
        // The blank is part of the text searched for, " var_t:file" for the key var_t:file. That
        // is why a key at the very start of a line, or after a tab or a comma, is not found.
        EXPECT_EQ(test.plus_source_interface_pre(), std::string(" ") + c.key);
        EXPECT_EQ(test(c.line), c.passes);
    }
}

// The cases come in two kinds: lines that a pattern reading of the key would match, which must
// fail, and lines that hold the key character for character, which must pass. A lone "(" would not
// even compile as a regular expression, yet as a key it is found in "a ( b".
TEST(KeyTest, KeysWithMetacharactersAreFoundOnlyAsWritten)
{
    struct Case {
        std::string key;
        std::string line;
        bool passes;
    };
    std::string wild = "m";
    for (int i = 0; i < 100; ++i)
        wild += ".*";
    // This key is about 8000 characters long: "m", 4000 times ".*" and the tail. It is tried once
    // on a line without it and once on a line that holds it whole, so length alone must not make a
    // key fail.
    std::string runaway = "m";
    for (int i = 0; i < 4000; ++i)
        runaway += ".*";
    runaway += "zzz:file";
    const Case cases[] = {
        {"a(:file", "allow $1 a(:file x", true},
        {"a:{1,0}", "allow $1 a:{1,0} x", true},
        {"a\\.b:file", " a.b:file", false},
        {"a+:file", " aaa:file", false},
        {"a|b:c", " b:c", false},
        {"x_t:[fd]ir", " x_t:dir", false},
        {"x_t:file$", " x_t:file", false},
        {"x.*.*.*:file", "allow $1 x_t:file { read };", false},
        {"x.*.*.*:file", "allow $1 x.*.*.*:file { read };", true},
        {"a++(?#)b_t:file", "allow $1 a++(?#)b_t:file", true},
        {wild + ":dir", kExampleLine, false},
        {runaway, kExampleLine, false},
        {runaway, "xx " + runaway + " yy", true},
        {"(", "a ( b", true},
    };
    // A key searched as a pattern would backtrack on the 100 ".*" for ever.
    const testsupport::HangGuard guard(std::chrono::seconds(5), "the key tests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " in " + c.line);
        EXPECT_EQ(KeyTest(c.key)(c.line), c.passes);
    }
}

// The clause runs from the first colon to the last closing brace after it, both included. With two
// statements on a line it therefore spans both, starting at ":dir" and ending at the brace behind
// the second statement's read.
TEST(PermissionClause, ClassKeyPermissionTextAndTokens)
{
    struct Case {
        const char* name;
        std::string line;
        std::string clause;
        // The class key keeps the whitespace character that ended the name, so "file " and
        // "file\t" are different keys. There is none when a brace touches the class, as in
        // file{read}. An empty name before a blank still gives the key " ", which is not the same
        // as no key.
        std::optional<std::string> class_key;
        // This is what lies between the first opening brace and the last closing one. Without an
        // opening brace it is the clause less its closing brace: ":file read}" gives ":file read".
        std::string text;
        // A token starts with the whitespace character in front of it, so "read" with no
        // whitespace before it gives no token. A single blank left at the end gives none either,
        // while a single tab there does.
        List tokens;
    };
    const Case cases[] = {
        {"catalogue example", kExampleLine, ":file { read getattr }", "file ", " read getattr ", {" read", " getattr"}},
        {"two statements read as one clause",
         "a,b,c,allow $1 x_t:dir { search };,allow $1 x_t:file { read };,",
         ":dir { search };,allow $1 x_t:file { read }",
         "dir ",
         " search };,allow $1 x_t:file { read ",
         {" search", " };,allow", " $1", " x_t:file", " {", " read"}},
        {"no whitespace after the class", "allow $1 x_t:file{read};", ":file{read}", std::nullopt, "read", {}},
        {"tab ends the class", "allow $1 x_t:file\t{ read };", ":file\t{ read }", "file\t", " read ", {" read"}},
        {"vertical tab is whitespace", "allow $1 x_t:file\v{ read };", ":file\v{ read }", "file\v", " read ", {" read"}},
        {"lone tab is a token", "allow $1 x_t:file {\tread\t};", ":file {\tread\t}", "file ", "\tread\t",
         {"\tread", "\t"}},
        {"class key from the first colon followed by a name run and whitespace",
         "a:b c_t:file { read }", ":b c_t:file { read }", "b ", " read ", {" read"}},
        {"empty class name", "allow $1 x_t: { read }", ": { read }", " ", " read ", {" read"}},
        {"no opening brace", "allow $1 x_t:file read}", ":file read}", "file ", ":file read", {" read"}},
        {"bare clause", ":}", ":}", std::nullopt, ":", {}},
        {"0xA0 is no whitespace", "x_t:file {\xa0read }", ":file {\xa0read }", "file ", "\xa0read ", {}},
        {"NUL is data", bytes("x_t:file { re\0ad }"), bytes(":file { re\0ad }"), "file ", bytes(" re\0ad "),
         {bytes(" re\0ad")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PermissionClause> clause = read_permission_clause(c.line);
        // The checks below dereference the optional, so a missing clause has to end the test here.
        ASSERT_TRUE(clause.has_value());
        EXPECT_EQ(clause->source_interface_accv_pre, c.clause);
        EXPECT_EQ(clause->class_key, c.class_key);
        EXPECT_EQ(clause->permission_text, c.text);
        EXPECT_EQ(clause->tokens, c.tokens);
    }
}

// The four lines are an empty one, one without a closing brace, one without a colon, and one whose
// brace stands before the colon.
TEST(PermissionClause, NoClauseWithoutColonBeforeAClosingBrace)
{
    for (const char* line : {"", "a,b,c,allow $1 x_t:file read;,", "a,b,c,allow $1 x_t file { read };,", "} x:y"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(read_permission_clause(line).has_value());
    }
}

// The name is read backwards from the third comma for as long as the characters are lower-case
// letters, digits or underscores. Read_Var_files therefore gives "ar_files", because the capital V
// stops the run, and "foo-" gives nothing, because the hyphen touches the comma.
TEST(InterfaceName, RunOfNameCharactersBeforeTheThirdComma)
{
    struct Case {
        std::string line;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {kExampleLine, "mymodule_read_data"},
        {"a,b,Read_Var_files,allow $1 var_t:file { read };,", "ar_files"},
        {"a,b,,allow $1 x_t:file { read };", std::nullopt},
        {"a,b,allow $1 x_t:file { read };", std::nullopt},
        {"no comma at all", std::nullopt},
        {"", std::nullopt},
        {",,,", std::nullopt},
        {",,x,", "x"},
        {"a,b,ABC,x", std::nullopt},
        {"a,b,foo-,x", std::nullopt},
        {"a,b,x1,", "x1"},
        // Commas in the body do not matter; fields 1 and 2 are any text.
        {"A B,$%,name_x,allow x, y, z,", "name_x"},
        {"a,b,c d_e,", "d_e"},
        {bytes("\0,\0,n\xe9name,"), "name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read_interface_name(c.line), c.name);
    }
}

TEST(CatalogueLine, EmptyClausesOfAMentioningLineStillGivePermissions)
{
    // A line with an empty third field gives no name; its clause is read.
    const std::string line = "a,b,,allow $1 x_t:file { read };";
    EXPECT_TRUE(KeyTest("x_t:file")(line));
    EXPECT_FALSE(read_interface_name(line).has_value());
    const std::optional<PermissionClause> clause = read_permission_clause(line);
    ASSERT_TRUE(clause.has_value());
    // The three readers work on the line independently of each other, so the missing name costs
    // neither the key test nor the tokens.
    EXPECT_EQ(clause->tokens, (List{" read"}));
}
