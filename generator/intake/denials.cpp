#include "generator/intake/denials.h"

#include "generator/chars.h"
#include "generator/intake/scanners.h"
#include "generator/pattern.h"

#include <algorithm>

namespace generator {

namespace {

// The patterns searched in the pieces cut from a line. The line-level
// patterns (denied_exp, domain_exp, resource_exp, object_class_exp,
// access_vector_exp, log_time_exp) are searched with the equivalent scanners
// of scanners.h.
struct DenialPatterns {
    Pattern domain_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern resource_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern object_class_exp_2{"[a-z0-9_]([^=]*)?"};
    Pattern role_exp{":[a-z0-9_]*_r"};
};

const DenialPatterns& denial_patterns()
{
    static const DenialPatterns patterns;
    return patterns;
}

// The text without its first character, last to first.
std::string reverse_without_first(std::string_view s)
{
    if (s.size() <= 1)
        return {};
    return std::string(s.rbegin(), s.rend() - 1);
}

std::string reversed(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

// One or more characters that all pass `is`.
bool is_policy_name(std::string_view s, bool (*is)(char))
{
    return !s.empty() && std::all_of(s.begin(), s.end(), is);
}

// The last match of `exp` in the text reversed without its first character,
// turned round again: the name at the end of a context or class text.
std::optional<std::string> reversed_match(const Pattern& exp, std::string_view text)
{
    std::string_view rev_match;
    const std::string rev = reverse_without_first(text);
    if (!exp.find(rev, &rev_match))
        return std::nullopt;
    return reversed(rev_match);
}

// "{", optional blanks, permission words separated by blanks, optional
// blanks, "}".
bool is_permission_group(std::string_view s)
{
    if (s.size() < 3 || s.front() != '{' || s.back() != '}')
        return false;
    bool word = false;
    for (const char c : s.substr(1, s.size() - 2)) {
        if (is_name_char(c))
            word = true;
        else if (!is_blank(c))
            return false;
    }
    return word;
}

constexpr std::size_t kCacheLimit = 4096;

// The entry of `key`, made by `make` when it is not there yet. A full cache
// is emptied first.
template <typename Map, typename Make>
const typename Map::mapped_type& cached(Map& cache, std::string_view key, Make make)
{
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit)
            cache.clear();
        it = cache.emplace(std::string(key), make()).first;
    }
    return it->second;
}

}  // namespace

DenialParser::DenialParser(std::int64_t log_from_time_int) : log_from_time_int_(log_from_time_int) {}

// Source domain and role; the role and the reversal run only when the source
// context was found.
void DenialParser::cut_source(std::string_view context)
{
    const SourceCut& cut = cached(source_cache_, context, [&] {
        const DenialPatterns& p = denial_patterns();
        SourceCut made;
        made.domain.assign(context);
        std::string_view role;
        if (p.role_exp.find(made.domain, &role))
            made.role = drop_front(role, 1);
        if (std::optional<std::string> domain = reversed_match(p.domain_rev_exp, made.domain))
            made.domain = std::move(*domain);
        made.named = is_policy_name(made.domain, is_word_char);
        return made;
    });
    if (cut.role)
        roles_.insert(*cut.role);
    domain_ = cut.domain;
    domain_named_ = cut.named;
}

void DenialParser::cut_target(std::string_view context)
{
    const Cut& cut = cached(resource_cache_, context, [&] {
        Cut made{std::string(context)};
        if (std::optional<std::string> type = reversed_match(denial_patterns().resource_rev_exp, made.text))
            made.text = std::move(*type);
        made.named = is_policy_name(made.text, is_word_char);
        return made;
    });
    resource_ = cut.text;
    resource_named_ = cut.named;
}

// Without a match of the second pattern the class of the previous line stays.
void DenialParser::cut_class(std::string_view tclass)
{
    const std::optional<Cut>& cls = cached(class_cache_, tclass, [&] {
        std::optional<Cut> made;
        if (std::optional<std::string> name = reversed_match(denial_patterns().object_class_exp_2, tclass)) {
            made = Cut{std::move(*name)};
            made->named = is_policy_name(made->text, is_name_char);
        }
        return made;
    });
    if (cls) {
        object_class_ = cls->text;
        class_named_ = cls->named;
    }
}

void DenialParser::feed(std::string_view source_ready)
{
    if (find_text(source_ready, "denied") == std::string_view::npos)
        return;
    if (const auto m = scan::context(source_ready, "scontext"))
        cut_source(*m);
    if (const auto m = scan::context(source_ready, "tcontext"))
        cut_target(*m);
    if (const auto m = scan::object_class(source_ready))
        cut_class(*m);
    // Access vector: the brace group right after "denied".
    if (const auto m = scan::access_vector(source_ready))
        access_vector_.assign(*m);

    policy_selinux_.clear();
    policy_selinux_.append("allow").append(" ").append(domain_).append(" ").append(resource_);
    policy_selinux_.append(":").append(object_class_).append(" ").append(access_vector_);

    if (const auto m = scan::log_time(source_ready))
        log_time_int_ = scan::ten_digit_seconds(*m);

    // Only a rule made of policy names is written: anything else came from
    // a line that is not what the kernel writes, and would never compile.
    const bool named = domain_named_ && resource_named_ && class_named_ && is_permission_group(access_vector_);
    if (!named)
        ++unnamed_lines_;
    else if (log_time_int_ >= log_from_time_int_)
        rules_.insert(policy_selinux_);
}

ParseResult DenialParser::finish() const
{
    ParseResult result{List(rules_.begin(), rules_.end()), List(roles_.begin(), roles_.end()), unnamed_lines_};
    std::sort(result.v2.begin(), result.v2.end());
    std::sort(result.v_role.begin(), result.v_role.end());
    return result;
}

}  // namespace generator
