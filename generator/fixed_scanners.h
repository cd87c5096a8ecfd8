// Hand-written searches for the fixed patterns of the rule stages (indexing,
// catalogue readers, selection, writer). Each gives exactly the leftmost
// whole match that its pattern gives (Perl syntax, "C" locale: whitespace is
// space, \t, \n, \v, \f and \r; "." matches every byte), without the regex
// engine, which dominated the time of these stages. The fuzz target
// rule_stages and the hardening tests compare each with its pattern.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace generator::fixed {

using Match = std::optional<std::string_view>;  // a piece of the searched text

// Rule texts.
Match domain_pre(std::string_view text);      // "[A-Za-z0-9_]*_t"
Match tclass_pre(std::string_view text);      // "[A-Za-z0-9_]*_t:"
Match objclass_pre(std::string_view text);    // ":[a-z0-9_]*([^[:space:]]*)([:space:])?"
Match interface_pre(std::string_view text);   // "[a-z]([^[:space:]]*):([^[:space:]]*)([:space:])?"
Match braces(std::string_view text);          // "\{(.*)\}"
Match rule_head(std::string_view text);       // "(.*):([^[:space:]]*)([:space:])?"

// Catalogue lines.
Match colon_to_last_brace(std::string_view text);    // ":(.*)\}"
Match colon_name_blank(std::string_view text);       // "(:[a-z0-9_]*)[[:space:]]"
Match name_comma(std::string_view text, std::size_t from);  // "[a-z0-9_]*," in text[from..]
Match allow_to_last_t(std::string_view text);        // "allow(.*)_t"
Match blank_type_name(std::string_view text);        // "[[:space:]][a-z][a-z0-9_]*_t"
Match colon_to_brace(std::string_view text);         // ":.*?\{"
Match colon_name(std::string_view text);             // ":[a-z0-9_]*"
Match colon_to_last_blank(std::string_view text);    // ":(.*)([^[:space:]*])[[:space:]]"
bool braces_then_colon(std::string_view text);       // "\{(.*)\}:" found
Match token(std::string_view text, std::size_t from);  // "[[:space:]]([^[:space:]]*)[a-z0-9_]*" in text[from..]
bool blank_type(std::string_view text);              // "[[:space:]][a-z0-9_]*_t" found
Match single_permission(std::string_view text);      // "[[:space:]][a-z0-9_]*;,"

// Position of a match in the text it was found in.
inline std::size_t offset(std::string_view text, std::string_view match)
{
    return static_cast<std::size_t>(match.data() - text.data());
}

}  // namespace generator::fixed
