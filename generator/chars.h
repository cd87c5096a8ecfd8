// Character classes as the patterns spell them, in the "C" locale: bytes
// 0x80-0xFF are in none of them.
#pragma once

#include <algorithm>
#include <string_view>

namespace generator {

// [0-9]
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// [a-z]
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// [a-z0-9_]: the characters of a class, permission or interface name.
constexpr bool is_name_char(char c) { return is_lower(c) || is_digit(c) || c == '_'; }
// [A-Za-z0-9_]: the characters of a domain or type as the rule patterns take them.
constexpr bool is_word_char(char c) { return is_name_char(c) || (c >= 'A' && c <= 'Z'); }
// A blank or a tab, the characters that separate the fields of an audit record.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// [[:space:]]: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// [a-z0-9_]+: an interface, class or permission name as the catalogue's
// readers take it.
inline bool is_catalogue_name(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), is_name_char);
}
// Whether text[end] ends a name that runs up to it: it is the text's end or
// no name character.
constexpr bool ends_a_name(std::string_view text, std::size_t end)
{
    return end >= text.size() || !is_name_char(text[end]);
}
// [a-z][a-z0-9_]*: such a name that starts with a letter (a type, not a
// parameter or a number).
inline bool is_lower_name(std::string_view s) { return !s.empty() && is_lower(s[0]) && is_catalogue_name(s); }

}  // namespace generator
