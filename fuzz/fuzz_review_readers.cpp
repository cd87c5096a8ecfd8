// Fuzz target: the review's readers of module text and expanded text. The
// input is read as a module file, as the expansion of a line, and its first
// line as the expression of a conditional; whatever it holds, the readers
// must not fail, must keep their own invariants, and the printed form must
// hold no control byte.
#include "fuzz/check.h"
#include "tools/review/expansion.h"
#include "tools/review/module_text.h"
#include "tools/review/report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Puts a blank before each word, so "read" and "open" give " read open" and an empty list gives an
// empty string. The caller can therefore add " };" directly after it.
std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words)
        s += " " + w;
    return s;
}

// Reads the input as a module and checks that its lines move strictly forward, that allow rules
// survive being written and read again, and that set-aside entries stay apart from the module
// lines.
void check_module(std::string_view input)
{
    const review::ModuleText m = review::read_module_text(input);
    std::size_t previous = 0;
    for (const review::ModuleLine& line : m.lines) {
        // Line numbers start at 1, so 0 is a valid start for previous. A line wrapped over 3 to 5
        // sets previous to 5, and the next one must begin at 6 or later.
        if (line.number <= previous || line.last < line.number || line.text.empty())
            fuzzcheck::fail("module lines out of order or empty", line.text);
        if (line.text.starts_with("#"))
            fuzzcheck::fail("a comment line taken as a module line", line.text);
        previous = line.last;
        if (const auto allow = review::read_allow_text(line.text)) {
            // What was read, written again, reads back the same.
            const std::string again = "allow " + allow->source + " " + allow->target + ":" + allow->objclass + " {" +
                                      joined(allow->perms) + " };";
            const auto back = review::read_allow_text(again);
            // Names holding blanks or braces are exempt from the round trip, because in the
            // rewritten rule those characters could be taken as separators. For other names, all
            // four fields must come back equal.
            if (allow->source.find_first_of(" \t\n\r\f\v{}") == std::string::npos &&
                allow->target.find_first_of(" \t\n\r\f\v{}") == std::string::npos &&
                (!back || back->source != allow->source || back->target != allow->target ||
                 back->objclass != allow->objclass || back->perms != allow->perms))
                fuzzcheck::fail("allow text does not read back", line.text, again);
        }
        // The result is dropped: the call only has to survive whatever the line holds.
        review::read_call_text(line.text);
    }
    // Set-aside blocks: their entries follow their heading, in order, and
    // are never module lines.
    std::size_t after = 0;
    for (const review::SetAsideBlock& block : m.set_aside) {
        // The counter after runs on through headings and entries alike. A heading at 10 with
        // entries at 11 and 12 means that the next heading must be past 12.
        if (block.line <= after)
            fuzzcheck::fail("set-aside blocks out of order", block.why);
        after = block.line;
        for (const review::SetAside& entry : block.entries) {
            if (entry.line <= after)
                fuzzcheck::fail("set-aside entries out of order", entry.text);
            after = entry.line;
            for (const review::ModuleLine& line : m.lines)
                if (line.number == entry.line)
                    fuzzcheck::fail("a set-aside entry is a module line too", entry.text);
        }
    }
    // Here the first line is read as an entry whatever it starts with, not only where the module
    // reader found one.
    const review::SetAside one = review::read_set_aside(input.substr(0, input.find('\n')));
    if (one.text.size() + one.missing.size() > input.size())
        fuzzcheck::fail("a set-aside entry longer than its line", one.text);
}

void check_expansion(std::string_view input)
{
    const review::Expansion ex = review::read_expansion(input);
    // The empty test comes first, as the others index contexts[0]. Even empty input must yield a
    // top-level context that is neither optional nor conditional.
    if (ex.contexts.empty() || ex.contexts[0].optional || ex.contexts[0].conditional())
        fuzzcheck::fail("the first context is not the top level");
    // A grant names its context by index, so it must be below the number of contexts.
    for (const review::Grant& g : ex.grants)
        if (g.context >= ex.contexts.size())
            fuzzcheck::fail("grant outside the contexts", g.source + " " + g.target);
    for (const review::Context& c : ex.contexts)
        for (const review::Branch& b : c.branches)
            if (b.condition) {
                // A branch may have no condition, hence the test above. Names of even length count
                // as true, an arbitrary rule that gives the same values each time an input is
                // replayed.
                std::vector<std::string> names;
                b.condition->booleans(names);
                b.condition->evaluate([](const std::string& n) { return n.size() % 2 == 0; });
            }
}

void check_condition(std::string_view text)
{
    // Text that doesn't parse is an accepted outcome; only a parsed condition has a canonical form
    // to check.
    const auto cond = review::parse_condition(text);
    if (!cond)
        return;
    const std::string canonical = cond->canonical();
    int depth = 0;
    for (char c : canonical) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        // Checked at each character, because the final sum alone would accept ")(", which drops to
        // -1 and then returns to 0.
        if (depth < 0)
            fuzzcheck::fail("unbalanced canonical form", text, canonical);
    }
    if (depth != 0 || canonical.empty())
        fuzzcheck::fail("unbalanced canonical form", text, canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_module(input);
    check_expansion(input);
    check_condition(input.substr(0, input.find('\n')));
    // The cast makes bytes from 0x80 up compare as 128 to 255 where char is signed. Only 0x20 to
    // 0x7e pass, so even a line feed or a tab must have been replaced.
    for (const char c : review::printable(input))
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            fuzzcheck::fail("printable text holds a control byte", input);
    return 0;
}
