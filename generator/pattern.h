// Perl-syntax patterns that never throw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace generator {

// A compiled Perl-syntax pattern of the program's own (Boost.Regex, classic
// "C" locale, so bytes 0x80-0xFF are never whitespace, letters or digits; NUL
// is ordinary data). A text that does not compile, or a search that Boost
// gives up on (too complex), counts as "no match"; nothing throws. A text
// with no pattern metacharacter is searched as a plain substring, which gives
// exactly the same result as the pattern and is much faster. Texts from the
// logs or the catalogue (keys, interface names) never become patterns: they
// are searched as plain text (find_text).
class Pattern {
public:
    Pattern();
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // False when the text did not compile (such a pattern never matches).
    bool valid() const noexcept;
    // True when the pattern is searched as a plain substring.
    bool literal() const noexcept;

    // Leftmost match in text[from..]. On success sets *match_pos and
    // *match_len (whole match, relative to the start of text).
    bool search(std::string_view text, std::size_t from, std::size_t* match_pos,
                std::size_t* match_len) const noexcept;

    bool found_in(std::string_view text) const noexcept { return search(text, 0, nullptr, nullptr); }

    // Whole leftmost match in text, or false.
    bool find(std::string_view text, std::string_view* match) const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Position of the first occurrence of needle in text[from..], or npos. Same
// result as string_view::find; compares sixteen positions at a time.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0) noexcept;

// Position of the last occurrence of needle in text that starts at or before
// `before` (anywhere when npos), or npos. Same result as string_view::rfind;
// compares sixteen positions at a time, from the end.
std::size_t rfind_text(std::string_view text, std::string_view needle,
                       std::size_t before = std::string_view::npos) noexcept;

// "Remove the first n characters" / "remove the last n characters" of a text
// that may be shorter: removes what is there.
std::string drop_front(std::string_view s, std::size_t n);
std::string drop_back(std::string_view s, std::size_t n);

// Removes the first occurrence of c together with the one character after it
// (if there is one); nothing when c does not occur.
void erase_char_and_next(std::string& s, char c);

}  // namespace generator
