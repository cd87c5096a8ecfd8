#include "readers.h"

namespace generator {

// A text from data: Pattern searches it as plain text.
KeyTest::KeyTest(std::string_view key)
    : plus_(" " + std::string(key)), m_interface_engine_exp(plus_, Pattern::Origin::FromData)
{
}

bool KeyTest::operator()(std::string_view line) const noexcept
{
    return m_interface_engine_exp.found_in(line);
}

std::optional<PermissionClause> read_permission_clause(std::string_view line)
{
    static const Pattern m_interface_accv_pre_exp(":(.*)\\}");
    static const Pattern m_interface_accv_exp("(:[a-z0-9_]*)[[:space:]]");
    static const Pattern tmp_re("[[:space:]]([^[:space:]]*)[a-z0-9_]*");

    // Greedy: from the first colon of the line to its last closing brace.
    std::string_view match;
    if (!m_interface_accv_pre_exp.find(line, &match))
        return std::nullopt;

    PermissionClause clause;
    clause.source_interface_accv_pre.assign(match);
    const std::string& pre = clause.source_interface_accv_pre;

    // Class key: the class and the whitespace character that ends it.
    if (m_interface_accv_exp.find(pre, &match))
        clause.class_key = drop_front(match, 1);

    // Permission text: closing brace off, then everything through the first
    // opening brace.
    std::string text = drop_back(pre, 1);
    const std::size_t brace = text.find('{');
    if (brace != std::string::npos)
        text.erase(0, brace + 1);

    // Tokens keep their leading whitespace character; a lone blank is no
    // token. Every match is at least one character, so the scan advances.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = 0, len = 0;
        if (!tmp_re.search(text, pos, &at, &len))
            break;
        pos = at + len;
        std::string_view token = std::string_view(text).substr(at, len);
        if (token != " ")
            clause.tokens.emplace_back(token);
    }
    clause.permission_text = std::move(text);
    return clause;
}

std::optional<std::string> read_interface_name(std::string_view line)
{
    static const Pattern re("[a-z0-9_]*,");

    // Each match is the name-character run right before the next comma, plus
    // that comma; the third one ends at the third comma. Later matches have
    // no effect, so the scan ends there.
    std::string_view candidate;
    std::size_t pos = 0;
    int i = 0;
    while (pos < line.size()) {
        std::size_t at = 0, len = 0;
        if (!re.search(line, pos, &at, &len))
            break;
        pos = at + len;
        if (i == 2) {
            candidate = line.substr(at, len);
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
