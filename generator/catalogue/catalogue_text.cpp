#include "catalogue_text.h"

#include "../pattern.h"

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
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos || key.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
        std::string needle = " ";
        needle += key;
        return lines_containing(needle);
    }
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
    std::vector<std::size_t> hits;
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

    // The trie of the needles, then completed into an automaton: next[s][c]
    // is the state after reading c in state s, and `found` marks the states
    // at which some needle ends (directly or through a shorter suffix).
    std::vector<std::array<int, 256>> next(1);
    next[0].fill(-1);
    std::vector<char> found(1, 0);
    for (const std::string_view n : in_lines) {
        int s = 0;
        for (const char ch : n) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (next[s][c] < 0) {
                next[s][c] = static_cast<int>(next.size());
                next.emplace_back();
                next.back().fill(-1);
                found.push_back(0);
            }
            s = next[s][c];
        }
        found[s] = 1;
    }
    std::vector<int> fail(next.size(), 0);
    std::vector<int> queue;
    for (int c = 0; c < 256; ++c) {
        if (next[0][c] < 0) {
            next[0][c] = 0;
        } else {
            fail[next[0][c]] = 0;
            queue.push_back(next[0][c]);
        }
    }
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const int s = queue[q];
        found[s] = found[s] || found[fail[s]];
        for (int c = 0; c < 256; ++c) {
            const int t = next[s][c];
            if (t < 0) {
                next[s][c] = next[fail[s]][c];
            } else {
                fail[t] = next[fail[s]][c];
                queue.push_back(t);
            }
        }
    }

    for (std::size_t line = 0; line < starts_.size(); ++line) {
        const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : joined_.size() - 1;
        int s = 0;
        for (std::size_t i = starts_[line]; i < end; ++i) {
            s = next[s][static_cast<unsigned char>(joined_[i])];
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
