// The catalogue lines joined into one text, for substring searches over all
// lines at once.
#pragma once

#include "generator/containers.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace generator {

class CatalogueText {
public:
    explicit CatalogueText(const List& v_engine);

    // Indexes, ascending, of the lines that contain `needle`. Lines hold no
    // newline, so a needle with one is in none of them.
    std::vector<std::size_t> lines_containing(std::string_view needle) const;

    // Indexes, ascending, of the lines that pass the key test of `key` (a
    // blank, the key, then no name character), for the keys that the rule
    // indexing makes: a colon and no whitespace. They are looked up in
    // an index of every blank-led word up to its first colon, built on first
    // use, instead of searched for. (Other texts are no keys; one without a
    // colon gives no line.)
    std::vector<std::size_t> lines_with_key(std::string_view key) const;

    // Indexes, ascending, of the lines that contain at least one of the
    // needles: one pass over the text with an Aho-Corasick automaton of all
    // of them.
    std::vector<std::size_t> lines_containing_any(const std::vector<std::string_view>& needles) const;

private:
    std::size_t line_of(std::size_t offset) const;

    std::string joined_;
    std::vector<std::size_t> starts_;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // "word:" after a blank -> offsets of those blanks, ascending.
    mutable std::unordered_map<std::string_view, std::vector<std::size_t>, Hash, std::equal_to<>> blank_words_;
    mutable bool indexed_ = false;
};

}  // namespace generator
