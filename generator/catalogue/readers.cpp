#include "generator/catalogue/readers.h"

#include "generator/chars.h"
#include "generator/fixed_scanners.h"
#include "generator/pattern.h"

namespace generator {

KeyTest::KeyTest(std::string_view key) : plus_(std::string(1, ' ').append(key)) {}

bool KeyTest::operator()(std::string_view line) const noexcept
{
    for (std::size_t at = find_text(line, plus_); at != std::string_view::npos; at = find_text(line, plus_, at + 1))
        if (ends_a_name(line, at + plus_.size()))
            return true;
    return false;
}

std::optional<PermissionClause> read_permission_clause(std::string_view line)
{
    // m_interface_accv_pre_exp ":(.*)\}" (greedy: from the first colon of the
    // line to its last closing brace), m_interface_accv_exp
    // "(:[a-z0-9_]*)[[:space:]]" and the token pattern
    // "[[:space:]]([^[:space:]]*)[a-z0-9_]*", searched as in fixed_scanners.h.
    const auto pre = fixed::colon_to_last_brace(line);
    if (!pre)
        return std::nullopt;

    PermissionClause clause;
    clause.source_interface_accv_pre.assign(*pre);

    // Class key: the class and the whitespace character that ends it.
    if (const auto m = fixed::colon_name_blank(clause.source_interface_accv_pre))
        clause.class_key = drop_front(*m, 1);

    // Permission text: closing brace off, then everything through the first
    // opening brace.
    std::string text = drop_back(clause.source_interface_accv_pre, 1);
    const std::size_t brace = text.find('{');
    if (brace != std::string::npos)
        text.erase(0, brace + 1);

    // Tokens keep their leading whitespace character; a lone blank is no
    // token. Every match is at least one character, so the scan advances.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto token = fixed::token(text, pos);
        if (!token)
            break;
        pos = fixed::offset(text, *token) + token->size();
        if (*token != " ")
            clause.tokens.emplace_back(*token);
    }
    clause.permission_text = std::move(text);
    return clause;
}

std::optional<std::string> read_interface_name(std::string_view line)
{
    // Each match of "[a-z0-9_]*," is the name-character run right before the
    // next comma, plus that comma; the third one ends at the third comma.
    // Later matches have no effect, so the scan ends there.
    std::string_view candidate;
    std::size_t pos = 0;
    int i = 0;
    while (pos < line.size()) {
        const auto m = fixed::name_comma(line, pos);
        if (!m)
            break;
        pos = fixed::offset(line, *m) + m->size();
        if (i == 2) {
            candidate = *m;
            break;
        }
        ++i;
    }
    // A candidate that is only the comma gives no name.
    if (candidate.size() <= 1)
        return std::nullopt;
    return drop_back(candidate, 1);
}

}  // namespace generator
