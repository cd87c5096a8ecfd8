// Denial parsing: each denial line cut into the text of an allow rule.
#pragma once

#include "../containers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace generator {

// Turns denial lines into rule texts. Working strings live as long as the
// parser and are not reset between lines: a line on which a pattern fails
// keeps the previous line's value.
class DenialParser {
public:
    explicit DenialParser(std::int64_t log_from_time_int);
    ~DenialParser();

    void feed(std::string_view line);

    // v2: the rule texts, sorted and distinct. v_role: the roles collected,
    // sorted and distinct (the writer only ever uses them that way, and
    // holding one entry per denial line would grow with the log).
    void finish(List& v2, List& v_role);

    // The rule text built for the last line fed (policy_selinux).
    const std::string& policy_selinux() const noexcept { return policy_selinux_; }

private:
    struct Patterns;
    static const Patterns& patterns();
    const Patterns& p_;
    std::int64_t log_from_time_int_;
    std::string domain_, domain_2_, resource_, resource_2_, object_class_pre_, object_class_;
    std::string access_vector_, role_str_, log_time_string_, policy_selinux_;
    std::int64_t log_time_int_ = 0;
    std::unordered_set<std::string> rules_;
    std::unordered_set<std::string> roles_;
};

}  // namespace generator
