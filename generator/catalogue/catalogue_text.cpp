#include "generator/catalogue/catalogue_text.h"

#include "generator/pattern.h"

#include <algorithm>
#include <array>

namespace generator {

CatalogueText::CatalogueText(const List& v_engine)
{
    std::size_t size = 0;
    for (const std::string& line : v_engine)
        size += line.size() + 1;
    joined_.reserve(size);
    starts_.reserve(v_engine.size());
    for (const std::string& line : v_engine) {
        starts_.push_back(joined_.size());
        joined_ += line;
        joined_ += '\n';
    }
}

std::size_t CatalogueText::line_of(std::size_t offset) const
{
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
}

std::vector<std::size_t> CatalogueText::lines_with_key(std::string_view key) const
{
    std::vector<std::size_t> hits;
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos)
        return hits;
    if (!indexed_) {
        // Every blank, and the text after it through the first colon, when no
        // blank or line end comes first (a key's head holds neither).
        for (std::size_t b = joined_.find(' '); b != std::string::npos; b = joined_.find(' ', b + 1)) {
            const std::size_t end = joined_.find_first_of(": \n", b + 1);
            if (end != std::string::npos && joined_[end] == ':')
                blank_words_[std::string_view(joined_).substr(b + 1, end - b)].push_back(b);
        }
        indexed_ = true;
    }
    const auto it = blank_words_.find(key.substr(0, colon + 1));
    if (it == blank_words_.end())
        return hits;
    const std::string_view rest = key.substr(colon + 1);
    for (const std::size_t b : it->second) {
        const std::size_t after = b + 1 + colon + 1;
        if (std::string_view(joined_).substr(after, rest.size()) != rest)
            continue;
        const std::size_t line = line_of(b);
        if (hits.empty() || hits.back() != line)
            hits.push_back(line);
    }
    return hits;
}

std::vector<std::size_t> CatalogueText::lines_containing_any(const std::vector<std::string_view>& needles) const
{
    std::vector<std::size_t> hits;
    std::vector<std::string_view> in_lines;  // a needle with a newline is in no line
    for (const std::string_view n : needles) {
        if (n.find('\n') == std::string_view::npos)
            in_lines.push_back(n);
        if (n.empty()) {  // the empty text is found in every line
            hits.resize(starts_.size());
            for (std::size_t i = 0; i < hits.size(); ++i)
                hits[i] = i;
            return hits;
        }
    }
    if (in_lines.empty())
        return hits;

    // The trie of the needles with Aho-Corasick failure links. Children are
    // kept as first-child / next-sibling lists, about 14 bytes a state
    // (a full byte table per state costs 1 KB, hundreds of megabytes for
    // thousands of long names); only the root, where most steps of the scan
    // land, has a full table.
    std::vector<int> child(1, -1), sibling(1, -1), fail(1, 0);
    std::vector<unsigned char> byte(1, 0);
    std::vector<char> found(1, 0);
    const auto child_of = [&](int s, unsigned char c) {
        int t = child[s];
        while (t >= 0 && byte[t] != c)
            t = sibling[t];
        return t;
    };
    for (const std::string_view n : in_lines) {
        int s = 0;
        for (const char ch : n) {
            const unsigned char c = static_cast<unsigned char>(ch);
            int t = child_of(s, c);
            if (t < 0) {
                t = static_cast<int>(child.size());
                child.push_back(-1);
                sibling.push_back(child[s]);
                child[s] = t;
                fail.push_back(0);
                byte.push_back(c);
                found.push_back(0);
            }
            s = t;
        }
        found[s] = 1;
    }
    std::array<int, 256> root{};
    for (int t = child[0]; t >= 0; t = sibling[t])
        root[byte[t]] = t;
    // The state after reading c in state s.
    const auto step = [&](int s, unsigned char c) {
        for (; s != 0; s = fail[s]) {
            const int t = child_of(s, c);
            if (t >= 0)
                return t;
        }
        return root[c];
    };
    // Breadth first, so the failure state of a state (shorter) is complete
    // before the state itself; `found` also marks the states at which a
    // shorter needle ends as a suffix.
    std::vector<int> queue;
    queue.reserve(child.size());
    for (int t = child[0]; t >= 0; t = sibling[t])
        queue.push_back(t);
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const int s = queue[q];
        found[s] |= found[fail[s]];
        for (int t = child[s]; t >= 0; t = sibling[t]) {
            fail[t] = step(fail[s], byte[t]);
            queue.push_back(t);
        }
    }

    for (std::size_t line = 0; line < starts_.size(); ++line) {
        const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : joined_.size() - 1;
        int s = 0;
        for (std::size_t i = starts_[line]; i < end; ++i) {
            s = step(s, static_cast<unsigned char>(joined_[i]));
            if (found[s]) {
                hits.push_back(line);
                break;
            }
        }
    }
    return hits;
}

std::vector<std::size_t> CatalogueText::lines_containing(std::string_view needle) const
{
    std::vector<std::size_t> hits;
    if (needle.find('\n') != std::string_view::npos)
        return hits;
    std::size_t at = find_text(joined_, needle);
    while (at != std::string::npos) {
        const std::size_t line = line_of(at);
        hits.push_back(line);
        // Go on with the next line: one hit per line is enough.
        if (line + 1 >= starts_.size())
            break;
        at = find_text(joined_, needle, starts_[line + 1]);
    }
    return hits;
}

}  // namespace generator
