#include "generator/fixed_scanners.h"

#include "generator/chars.h"

namespace generator::fixed {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// End of the run of characters that pass `in`, from i.
template <typename In>
std::size_t run_end(std::string_view t, std::size_t i, In in)
{
    while (i < t.size() && in(t[i]))
        ++i;
    return i;
}

std::size_t non_space_end(std::string_view t, std::size_t i)
{
    return run_end(t, i, [](char c) { return !is_space(c); });
}

// The last "_t" that lies wholly inside t[from, end), or npos.
std::size_t last_t_in(std::string_view t, std::size_t from, std::size_t end)
{
    for (std::size_t q = end; q >= from + 2; --q)
        if (t[q - 2] == '_' && t[q - 1] == 't')
            return q - 2;
    return npos;
}

Match piece(std::string_view t, std::size_t from, std::size_t end) { return t.substr(from, end - from); }

// The first match that `fn` finds in a maximal run [i, e) of characters that
// pass `in`, the runs taken left to right.
template <typename In, typename Fn>
Match first_in_runs(std::string_view t, In in, Fn fn)
{
    for (std::size_t i = 0; i < t.size();) {
        if (!in(t[i])) {
            ++i;
            continue;
        }
        const std::size_t e = run_end(t, i, in);
        if (Match m = fn(i, e))
            return m;
        i = e;
    }
    return std::nullopt;
}

// The first colon and the run after it of characters that pass `in`.
template <typename In>
Match colon_run(std::string_view t, In in)
{
    const std::size_t c = t.find(':');
    if (c == npos)
        return std::nullopt;
    return piece(t, c, run_end(t, c + 1, in));
}

// The first `c` to the last "}" after it ("c(.*)\}": the greedy run backs
// off to the last brace).
Match first_to_last_brace(std::string_view t, char c)
{
    const std::size_t open = t.find(c);
    if (open == npos)
        return std::nullopt;
    const std::size_t close = t.rfind('}');
    if (close == npos || close < open)
        return std::nullopt;
    return piece(t, open, close + 1);
}

}  // namespace

// The greedy run backs off to the run's last "_t"; a match can only start
// where a run of name characters starts (a later start gives a later match).
Match domain_pre(std::string_view t)
{
    return first_in_runs(t, is_word_char, [&](std::size_t i, std::size_t e) -> Match {
        const std::size_t q = last_t_in(t, i, e);
        return q == npos ? std::nullopt : piece(t, i, q + 2);
    });
}

// The colon is no name character, so "_t" must end the run.
Match tclass_pre(std::string_view t)
{
    return first_in_runs(t, is_word_char, [&](std::size_t i, std::size_t e) -> Match {
        if (e - i >= 2 && t[e - 2] == '_' && t[e - 1] == 't' && e < t.size() && t[e] == ':')
            return piece(t, i, e + 1);
        return std::nullopt;
    });
}

// The two runs together take everything up to the next whitespace; the
// optional set ":space" then matches empty.
Match objclass_pre(std::string_view t)
{
    return colon_run(t, [](char c) { return !is_space(c); });
}

// A lower-case letter, then the rest of its whitespace-delimited word, which
// must hold a colon after the letter.
Match interface_pre(std::string_view t)
{
    return first_in_runs(t, [](char c) { return !is_space(c); }, [&](std::size_t i, std::size_t e) -> Match {
        const std::size_t colon = t.substr(i, e - i).rfind(':');
        if (colon != npos)
            for (std::size_t p = i; p < i + colon; ++p)
                if (is_lower(t[p]))
                    return piece(t, p, e);
        return std::nullopt;
    });
}

Match braces(std::string_view t) { return first_to_last_brace(t, '{'); }

// From the start through the non-whitespace run after the last colon.
Match rule_head(std::string_view t)
{
    const std::size_t c = t.rfind(':');
    if (c == npos)
        return std::nullopt;
    return piece(t, 0, non_space_end(t, c + 1));
}

Match colon_to_last_brace(std::string_view t) { return first_to_last_brace(t, ':'); }

// The first colon whose name run is followed by whitespace.
Match colon_name_blank(std::string_view t)
{
    for (std::size_t c = t.find(':'); c != npos; c = t.find(':', c + 1)) {
        const std::size_t e = run_end(t, c + 1, is_name_char);
        if (e < t.size() && is_space(t[e]))
            return piece(t, c, e + 1);
    }
    return std::nullopt;
}

// The first comma from `from`, with the name run right before it (not
// before `from`).
Match name_comma(std::string_view t, std::size_t from)
{
    const std::size_t k = t.find(',', from);
    if (k == npos)
        return std::nullopt;
    std::size_t p = k;
    while (p > from && is_name_char(t[p - 1]))
        --p;
    return piece(t, p, k + 1);
}

// The first "allow" to the last "_t" after it.
Match allow_to_last_t(std::string_view t)
{
    const std::size_t a = t.find("allow");
    if (a == npos)
        return std::nullopt;
    const std::size_t q = t.rfind("_t");
    if (q == npos || q < a + 5)
        return std::nullopt;
    return piece(t, a, q + 2);
}

Match blank_type_name(std::string_view t)
{
    for (std::size_t p = 0; p + 1 < t.size(); ++p) {
        if (!is_space(t[p]) || !is_lower(t[p + 1]))
            continue;
        const std::size_t e = run_end(t, p + 2, is_name_char);
        if (const std::size_t q = last_t_in(t, p + 2, e); q != npos)
            return piece(t, p, q + 2);
    }
    return std::nullopt;
}

// The lazy run stops at the first "{" after the first colon.
Match colon_to_brace(std::string_view t)
{
    const std::size_t c = t.find(':');
    if (c == npos)
        return std::nullopt;
    const std::size_t b = t.find('{', c + 1);
    if (b == npos)
        return std::nullopt;
    return piece(t, c, b + 1);
}

Match colon_name(std::string_view t) { return colon_run(t, is_name_char); }

// From the first colon through the last character after it that is neither
// whitespace nor "*" and is followed by whitespace, that whitespace included.
Match colon_to_last_blank(std::string_view t)
{
    const std::size_t c = t.find(':');
    if (c == npos)
        return std::nullopt;
    for (std::size_t j = t.size(); j-- > c + 1;)
        if (j + 1 < t.size() && !is_space(t[j]) && t[j] != '*' && is_space(t[j + 1]))
            return piece(t, c, j + 2);
    return std::nullopt;
}

bool braces_then_colon(std::string_view t)
{
    const std::size_t open = t.find('{');
    return open != npos && t.find("}:", open + 1) != npos;
}

// A whitespace character and the non-whitespace run after it.
Match token(std::string_view t, std::size_t from)
{
    for (std::size_t s = from; s < t.size(); ++s)
        if (is_space(t[s]))
            return piece(t, s, non_space_end(t, s + 1));
    return std::nullopt;
}

bool blank_type(std::string_view t)
{
    for (std::size_t p = 0; p < t.size(); ++p)
        if (is_space(t[p]) && last_t_in(t, p + 1, run_end(t, p + 1, is_name_char)) != npos)
            return true;
    return false;
}

// Whitespace, a name run, and ";," right after the run.
Match single_permission(std::string_view t)
{
    for (std::size_t p = 0; p < t.size(); ++p) {
        if (!is_space(t[p]))
            continue;
        const std::size_t e = run_end(t, p + 1, is_name_char);
        if (t.substr(e, 2) == ";,")
            return piece(t, p, e + 2);
    }
    return std::nullopt;
}

}  // namespace generator::fixed
