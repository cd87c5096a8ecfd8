// Denial parsing: each denial line cut into the text of an allow rule.
#pragma once

#include "generator/containers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace generator {

struct ParseResult {
    List v2;      // the rule texts, sorted and distinct
    List v_role;  // the roles of the source contexts, sorted and distinct
    // Denial lines whose rule text was not made of policy names, so gave no rule.
    std::size_t unnamed_lines = 0;
};

// Turns denial lines into rule texts. Working strings live as long as the
// parser and are not reset between lines: a line on which a pattern fails
// keeps the previous line's value. A rule text enters v2 only when its domain
// and target type are letters, digits and underscores, its class lower-case
// letters, digits and underscores, and its access vector "{", blanks,
// lower-case permission words separated by blanks, blanks, "}".
class DenialParser {
public:
    explicit DenialParser(std::int64_t log_from_time_int);

    void feed(std::string_view line);

    // The rules and roles of every line fed. The roles are sorted and
    // distinct too: the writer only ever uses them that way, and one entry
    // per denial line would grow with the log.
    ParseResult finish() const;

    // Whether some line has given a rule so far.
    bool has_rules() const noexcept { return !rules_.empty(); }

    // The rule text built for the last line fed (policy_selinux).
    const std::string& policy_selinux() const noexcept { return policy_selinux_; }

private:
    void cut_source(std::string_view context);
    void cut_target(std::string_view context);
    void cut_class(std::string_view tclass);

    std::int64_t log_from_time_int_;
    std::string domain_, resource_, object_class_, access_vector_, policy_selinux_;
    // Whether domain_, resource_ and object_class_ are policy names.
    bool domain_named_ = false, resource_named_ = false, class_named_ = false;
    std::int64_t log_time_int_ = 0;
    std::size_t unnamed_lines_ = 0;
    std::unordered_set<std::string> rules_;
    std::unordered_set<std::string> roles_;

    // What the reversal and the role pattern make of a context or class text
    // depends on that text alone; busy logs repeat the same few, so the
    // results are kept (bounded) instead of searched again on every line.
    struct SourceCut {
        std::optional<std::string> role;
        std::string domain;
        bool named = false;
    };
    struct Cut {
        std::string text;
        bool named = false;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using Cache = std::unordered_map<std::string, V, Hash, std::equal_to<>>;
    Cache<SourceCut> source_cache_;
    Cache<Cut> resource_cache_;
    Cache<std::optional<Cut>> class_cache_;
};

}  // namespace generator
