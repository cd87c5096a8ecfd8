#include "generator/catalogue/catalogue_text.h"

#include "generator/chars.h"

#include "generator/pattern.h"

#include <algorithm>
#include <array>
#include <cstdint>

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
        if (std::string_view(joined_).substr(after, rest.size()) != rest || !ends_a_name(joined_, after + rest.size()))
            continue;
        const std::size_t line = line_of(b);
        if (hits.empty() || hits.back() != line)
            hits.push_back(line);
    }
    return hits;
}

namespace {

// The trie of the needles with Aho-Corasick failure links. Children are kept
// as first-child / next-sibling lists, about 14 bytes a state (a full byte
// table per state costs 1 KB, hundreds of megabytes for thousands of long
// names); only the root, where most steps of a scan land, has a full table.
class NeedleAutomaton {
public:
    using State = std::uint32_t;

    explicit NeedleAutomaton(const std::vector<std::string_view>& needles)
    {
        for (const std::string_view n : needles)
            add(n);
        for (State t = child_[0]; t != kNone; t = sibling_[t])
            root_[byte_[t]] = t;
        link();
    }

    // The state after reading c in state s.
    State step(State s, unsigned char c) const
    {
        for (; s != 0; s = fail_[s]) {
            const State t = child_of(s, c);
            if (t != kNone)
                return t;
        }
        return root_[c];
    }

    // True when a needle ends at state s.
    bool found(State s) const { return found_[s] != 0; }

private:
    static constexpr State kNone = ~State{0};

    State child_of(State s, unsigned char c) const
    {
        State t = child_[s];
        while (t != kNone && byte_[t] != c)
            t = sibling_[t];
        return t;
    }

    void add(std::string_view needle)
    {
        State s = 0;
        for (const char ch : needle) {
            const unsigned char c = static_cast<unsigned char>(ch);
            State t = child_of(s, c);
            if (t == kNone) {
                t = static_cast<State>(child_.size());
                child_.push_back(kNone);
                sibling_.push_back(child_[s]);
                child_[s] = t;
                fail_.push_back(0);
                byte_.push_back(c);
                found_.push_back(0);
            }
            s = t;
        }
        found_[s] = 1;
    }

    // Breadth first, so the failure state of a state (shorter) is complete
    // before the state itself; `found_` also marks the states at which a
    // shorter needle ends as a suffix.
    void link()
    {
        std::vector<State> queue;
        queue.reserve(child_.size());
        for (State t = child_[0]; t != kNone; t = sibling_[t])
            queue.push_back(t);
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const State s = queue[q];
            found_[s] |= found_[fail_[s]];
            for (State t = child_[s]; t != kNone; t = sibling_[t]) {
                fail_[t] = step(fail_[s], byte_[t]);
                queue.push_back(t);
            }
        }
    }

    std::vector<State> child_{kNone}, sibling_{kNone}, fail_{0};
    std::vector<unsigned char> byte_{0};
    std::vector<char> found_{0};
    std::array<State, 256> root_{};
};

}  // namespace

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

    const NeedleAutomaton automaton(in_lines);
    for (std::size_t line = 0; line < starts_.size(); ++line) {
        const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : joined_.size() - 1;
        NeedleAutomaton::State s = 0;
        for (std::size_t i = starts_[line]; i < end; ++i) {
            s = automaton.step(s, static_cast<unsigned char>(joined_[i]));
            if (automaton.found(s)) {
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
    // No line at all: even the empty text is in none.
    if (needle.find('\n') != std::string_view::npos || starts_.empty())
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
