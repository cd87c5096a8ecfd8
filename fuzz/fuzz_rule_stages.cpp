// Fuzz target: the searches of the rule stages. The input's first line holds
// needles separated by blanks, its other lines are catalogue lines (catalogue
// lines never hold a newline).
// - On every line, each hand-written search of fixed_scanners.h gives what
//   its pattern gives (reference.h).
// - The lines that hold any of the needles, found in one pass over the joined
//   catalogue, are those a line-by-line search finds; so are the lines of one
//   needle, and, for a needle shaped as the rule indexing makes keys (a colon,
//   no whitespace), the lines of that key from the index.
// - With the lines as rule texts and as the catalogue, the module of the
//   library's rule stages equals that of the documented matching
//   (reference.h).
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "generator/catalogue/catalogue_text.h"
#include "generator/chars.h"
#include "generator/run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string list_text(const std::vector<std::size_t>& v)
{
    std::string out;
    for (const std::size_t i : v)
        out += std::to_string(i) + " ";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view first = input.substr(0, nl);

    std::vector<std::string_view> needles;
    for (std::size_t at = 0; at <= first.size();) {
        const std::size_t blank = first.find(' ', at);
        const std::size_t end = blank == std::string_view::npos ? first.size() : blank;
        needles.push_back(first.substr(at, end - at));
        at = end + 1;
    }

    generator::List lines;
    for (std::string_view rest = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);;) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    if (const std::string diff = reference::fixed_search_difference(first); !diff.empty())
        fuzzcheck::fail(diff.c_str(), first);
    for (const std::string& line : lines)
        if (const std::string diff = reference::fixed_search_difference(line); !diff.empty())
            fuzzcheck::fail(diff.c_str(), line);

    const generator::CatalogueText catalogue(lines);
    const auto naive = [&](auto holds) {
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (holds(lines[i]))
                hits.push_back(i);
        return hits;
    };
    const std::vector<std::size_t> any = catalogue.lines_containing_any(needles);
    const std::vector<std::size_t> any_want = naive([&](std::string_view line) {
        for (const std::string_view n : needles)
            if (line.find(n) != std::string_view::npos)
                return true;
        return false;
    });
    if (any != any_want)
        fuzzcheck::fail("lines holding any needle", list_text(any), list_text(any_want));

    for (const std::string_view n : needles) {
        const std::vector<std::size_t> one = catalogue.lines_containing(n);
        const std::vector<std::size_t> one_want =
            naive([&](std::string_view line) { return line.find(n) != std::string_view::npos; });
        if (one != one_want)
            fuzzcheck::fail("lines holding a needle", list_text(one), list_text(one_want));
        // A key as the rule indexing makes them: a colon, no whitespace.
        const std::vector<std::size_t> key = catalogue.lines_with_key(n);
        if (n.find(':') == std::string_view::npos) {
            if (!key.empty())
                fuzzcheck::fail("lines of a text without a colon", list_text(key));
        } else if (std::none_of(n.begin(), n.end(), generator::is_space)) {
            const std::vector<std::size_t> key_want =
                naive([&](std::string_view line) { return reference::key_test(n, line); });
            if (key != key_want)
                fuzzcheck::fail("lines of a key", list_text(key), list_text(key_want));
        }
    }

    generator::List v2 = lines;
    generator::sort_distinct(v2);
    const std::string module = generator::rule_stages(lines, {v2, {}});
    const std::string want = reference::module_text(lines, lines);
    if (module != want)
        fuzzcheck::fail("module of the library's matching", module, want);
    return 0;
}
