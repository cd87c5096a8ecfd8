// Interface selection: the catalogue lines of the interfaces in use harvested.
#include "generator/module/select.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace generator;

using testsupport::Pairs;
using testsupport::pairs;

namespace {

const std::string kExampleLine = "a,b,mymodule_read_data,allow $1 mymodule_data_t:file { read getattr };,";

}  // namespace

// Selected lines are expected in byte order, not catalogue order, and without repeats. The line of
// mymodule_read_data comes before that of mymodule_read_data_files because "," sorts before "_".
// The harvest goes through them in that order, which decides the order of the types and classes.
TEST(Selection, HarvestOfSelectedLines)
{
    struct Case {
        const char* name;
        List names;
        List lines;
        List selected;
        // A line gives at most one type here. Of two statements on one line, on x_t and on y_t,
        // x_t alone is expected, and the line that starts with braced permissions and has no type
        // adds nothing.
        List types;         // v_matched_tmp_domain
        // The class is noted once as a bare name and then again with its whitespace for braced
        // tokens, even for tokens that are refused later. The line with read, esyscmd(id), dnl,
        // Open and open gives "file" and five times "file ", but two permissions.
        List classes;       // v_matched_tmp_objclass, handed over as v_tmp_objclass
        // Keys keep the whitespace after the class and values the whitespace before the
        // permission. A line without a class uses class texts of earlier lines: for n3 the braced
        // read is filed under "file " from n1 and the bare sigchld under "process " from n2.
        // Harvesting in another order would file them differently.
        Pairs matched;      // pattern_matched_access_vector, handed over as
        // The same pairs after the hand-over: "file " with " read" becomes "file" with "read". The
        // value "\topen" holds a tab but no blank, so it stays whole.
        Pairs not_matched;  // pattern_not_matched_access_vector
    };
    const Case cases[] = {
        {"braced permissions",
         {"mymodule_read_data"},
         {"a,b,other,allow $1 other_t:dir { search };,", kExampleLine, ""},
         {kExampleLine},
         {"mymodule_data_t"},
         {"file", "file ", "file "},
         {{"file ", " read"}, {"file ", " getattr"}},
         {{"file", "read"}, {"file", "getattr"}}},
        {"single permission without braces",
         {"proc_trans"},
         {"a,b,proc_trans,allow $1 proc_t:process transition;,"},
         {"a,b,proc_trans,allow $1 proc_t:process transition;,"},
         {"proc_t"},
         {"process"},
         {{"process ", " transition"}},
         {{"process", "transition"}}},
        {"a name selects the lines of longer names too",
         {"mymodule_read_data"},
         {"a,b,mymodule_read_data_files,allow $1 files_t:file { open };,", kExampleLine},
         {"a,b,mymodule_read_data,allow $1 mymodule_data_t:file { read getattr };,",
          "a,b,mymodule_read_data_files,allow $1 files_t:file { open };,"},
         {"mymodule_data_t", "files_t"},
         {"file", "file ", "file ", "file", "file "},
         {{"file ", " read"}, {"file ", " getattr"}, {"file ", " open"}},
         {{"file", "read"}, {"file", "getattr"}, {"file", "open"}}},
        {"a line selected through two names is harvested once",
         {"mymodule_read", "mymodule_read_data"},
         {kExampleLine},
         {kExampleLine},
         {"mymodule_data_t"},
         {"file", "file ", "file "},
         {{"file ", " read"}, {"file ", " getattr"}},
         {{"file", "read"}, {"file", "getattr"}}},
        {"braces followed by a colon hold types, not permissions",
         {"n"},
         {"a,b,n,allow $1 { x_t $1 }:file read;,"},
         {"a,b,n,allow $1 { x_t $1 }:file read;,"},
         {"x_t"},
         {"file"},
         {{"file ", " read"}},
         {{"file", "read"}}},
        {"a class set in braces gives no class and no permission",
         {"n"},
         {"a,b,n,allow $1 x_t:{ file dir } { read };,"},
         {"a,b,n,allow $1 x_t:{ file dir } { read };,"},
         {"x_t"},
         {},
         {},
         {}},
        {"brace tokens and type tokens are no permissions",
         {"n"},
         {"a,b,n,allow $1 a_t:file { read { { open } b_t };,"},
         {"a,b,n,allow $1 a_t:file { read { { open } b_t };,"},
         {"a_t"},
         {"file", "file ", "file ", "file ", "file "},
         {{"file ", " read"}, {"file ", " open"}},
         {{"file", "read"}, {"file", "open"}}},
        {"two statements scanned as one text",
         {"n"},
         {"a,b,n,allow $1 x_t:dir { search };,allow $1 y_t:file { read };,"},
         {"a,b,n,allow $1 x_t:dir { search };,allow $1 y_t:file { read };,"},
         {"x_t"},
         {"dir", "dir ", "dir ", "dir ", "dir ", "dir "},
         {{"dir ", " search"}, {"dir ", " read"}},  // not the tokens ",allow" and "$1"
         {{"dir", "search"}, {"dir", "read"}}},
        {"permissions before any class text are not taken",
         {"n"},
         {"a,b,n,allow $1 x_t { read };,"},
         {"a,b,n,allow $1 x_t { read };,"},
         {"x_t"},
         {},
         {},
         {}},
        {"only policy names, and no word m4 replaces",
         {"n"},
         {"a,b,n,allow $1 x_t:file { read esyscmd(id) dnl Open open };,"},
         {"a,b,n,allow $1 x_t:file { read esyscmd(id) dnl Open open };,"},
         {"x_t"},
         {"file", "file ", "file ", "file ", "file ", "file "},
         {{"file ", " read"}, {"file ", " open"}},
         {{"file", "read"}, {"file", "open"}}},
        {"class texts are kept from one selected line to the next",
         {"n1", "n2", "n3"},
         {"a,b,n3,allow $1 { read } sigchld;,", "a,b,n1,allow $1 x_t:file { open };,",
          "a,b,n2,allow $1 proc_t:process fork;,"},
         {"a,b,n1,allow $1 x_t:file { open };,", "a,b,n2,allow $1 proc_t:process fork;,",
          "a,b,n3,allow $1 { read } sigchld;,"},
         {"x_t", "proc_t"},
         {"file", "file ", "process", "file "},
         {{"file ", " open"}, {"file ", " read"}, {"process ", " fork"}, {"process ", " sigchld"}},
         {{"file", "open"}, {"file", "read"}, {"process", "fork"}, {"process", "sigchld"}}},
        {"text ending in a blank stops there; without one, when no token is left",
         {"n"},
         {"a,b,n,allow $1 x_t:file {read\topen};,"},
         {"a,b,n,allow $1 x_t:file {read\topen};,"},
         {"x_t"},
         {"file", "file "},
         {{"file ", "\topen"}},
         {{"file", "\topen"}}},
        {"no name, no line",
         {},
         {kExampleLine},
         {},
         {},
         {},
         {},
         {}},
        {"a name from data is plain text, metacharacters included",
         {"mymodule_read_data("},
         {kExampleLine, "mymodule_read_data("},
         {"mymodule_read_data("},
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that classes and pairs of one case cannot reach the next.
        MatchResult match;
        match.v_interface_raw = c.names;
        const SelectResult selection = select_interfaces(c.lines, match);
        EXPECT_EQ(selection.v_engine_selected, c.selected);
        EXPECT_EQ(selection.v_matched_tmp_domain, c.types);
        EXPECT_EQ(selection.v_tmp_objclass, c.classes);
        EXPECT_EQ(pairs(selection.pattern_not_matched_access_vector), c.not_matched);
        // What the harvest filed under each class key, as the hand-over turns it.
        MatchResult matched;
        // One class key may carry several values, such as " read" and " getattr" under "file ",
        // and they have to come out in the order they went in.
        for (const auto& [key, value] : c.matched)
            matched.pattern_matched_access_vector.emplace(key, value);
        // Without names and lines there is nothing to harvest, so this call runs the hand-over
        // alone on the pairs the case lists. It must give the same result as the full run above,
        // which ties the two columns of the table together.
        EXPECT_EQ(pairs(select_interfaces({}, matched).pattern_not_matched_access_vector), c.not_matched);
    }
}

// The same match object is used twice, first without names and then with one, so the difference
// between the two results is what the harvest adds.
TEST(Selection, HandOverOfWhatMatchingCollected)
{
    MatchResult match;
    match.v_matched_tmp_objclass = {"file", "process"};
    match.pattern_matched_access_vector.emplace("file ", " read");
    match.pattern_matched_access_vector.emplace("file\t", "\tlock");
    // An empty key has no last character to drop and has to stay empty.
    match.pattern_matched_access_vector.emplace("", " };,allow");
    // The key "x" is down to nothing once its last character is gone, and "a b c" is cut after its
    // first blank only, leaving "b c". The pair is expected before those of "file", although "x"
    // sorts after "file ", because the result is ordered by the shortened key.
    match.pattern_matched_access_vector.emplace("x", "a b c");
    // The catalogue line could be harvested, but v_interface_raw is still empty, so no line is
    // selected and the result holds matching's own data.
    const SelectResult selection = select_interfaces({"a,b,n,allow $1 x_t:file { open };,"}, match);
    EXPECT_EQ(selection.v_tmp_objclass, (List{"file", "process"}));
    // In key order ("file\t" sorts before "file "): the key without its last
    // character, the value after its first blank, or the whole value.
    EXPECT_EQ(pairs(selection.pattern_not_matched_access_vector),
              (Pairs{{"", "};,allow"}, {"", "b c"}, {"file", "\tlock"}, {"file", "read"}}));

    // With a harvest: matching's classes first, and under one class key
    // matching's pairs before the harvest's.
    match.v_interface_raw = {"n"};
    // Now "n" selects the line, which adds the classes "file" and "file " and the pair "file "
    // with " open".
    const SelectResult both = select_interfaces({"a,b,n,allow $1 x_t:file { open };,"}, match);
    EXPECT_EQ(both.v_tmp_objclass, (List{"file", "process", "file", "file "}));
    EXPECT_EQ(pairs(both.pattern_not_matched_access_vector),
              (Pairs{{"", "};,allow"}, {"", "b c"}, {"file", "\tlock"}, {"file", "read"}, {"file", "open"}}));
}
