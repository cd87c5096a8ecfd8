// Hand-written scanners for the fixed patterns that run on every denial line.
// Each returns exactly the leftmost whole match of its pattern (tests compare
// them with the patterns on every fixture and on fuzzed input).
#pragma once

#include <optional>
#include <string_view>

namespace generator::scan {

// The patterns the scanners stand for.
inline constexpr const char* denied_exp = "denied";
inline constexpr const char* domain_exp = "scontext([^[:blank:]]*)([:blank:])?";
inline constexpr const char* resource_exp = "tcontext([^[:blank:]]*)([:blank:])?";
inline constexpr const char* object_class_exp = "tclass=[a-z0-9_]*";
inline constexpr const char* access_vector_exp = "\\{(.*)\\}";
inline constexpr const char* log_time_exp = "audit\\([0-9]{10}";

// "scontext([^[:blank:]]*)([:blank:])?" and its tcontext twin: the word and
// the run of characters up to the next blank or tab.
std::optional<std::string_view> context(std::string_view line, std::string_view word);

// "tclass=[a-z0-9_]*"
std::optional<std::string_view> object_class(std::string_view line);

// "\{(.*)\}": the first "{" to the last "}" of the line.
std::optional<std::string_view> access_vector(std::string_view line);

// "audit\([0-9]{10}"
std::optional<std::string_view> log_time(std::string_view line);

}  // namespace generator::scan
