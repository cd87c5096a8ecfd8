// Hand-written scanners for the fixed patterns that run on every denial line.
// Each returns exactly the leftmost whole match of its pattern (tests compare
// them with the patterns on every fixture and on fuzzed input).
//
// A process whose access is denied chooses the command and file names that
// the record holds, and a user-space record's cmdline="..." may hold blanks.
// The kernel quotes a name or hex-encodes it when it holds a blank, and the
// real fields follow everything a user can write. So a field counts only
// where it starts the line or follows a blank, and the last such one is the
// field; the permissions are the brace group right after "denied".
#pragma once

#include "generator/chars.h"
#include "generator/pattern.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace generator::scan {

// The patterns the scanners stand for.
inline constexpr const char* denied_exp = "denied";
inline constexpr const char* domain_exp = "(?s)\\A.*(?<![^ \\t])\\Kscontext[^ \\t]*";
inline constexpr const char* resource_exp = "(?s)\\A.*(?<![^ \\t])\\Ktcontext[^ \\t]*";
inline constexpr const char* object_class_exp = "(?s)\\A.*(?<![^ \\t])\\Ktclass=[a-z0-9_]*";
inline constexpr const char* access_vector_exp = "(?s)denied[^{]*\\K\\{[^}]*\\}";
inline constexpr const char* log_time_exp = "audit\\([0-9]{10}";
inline constexpr const char* interpreted_stamp_exp = "audit\\([^)]* [^)]*\\)";

// domain_exp and resource_exp: the last `word` that starts the line or
// follows a blank or tab, with the run of characters up to the next blank.
std::optional<std::string_view> context(std::string_view line, std::string_view word);

// object_class_exp: the last "tclass=" that starts the line or follows a
// blank or tab, with the lower-case letters, digits and underscores after it.
std::optional<std::string_view> object_class(std::string_view line);

// access_vector_exp: the first "{" after the first "denied" to the first "}"
// after that "{".
std::optional<std::string_view> access_vector(std::string_view line);

// The leftmost `opener` directly followed by ten digits, with those digits:
// "audit\([0-9]{10}" for the opener "audit(", the working log's record-time
// pattern "\([0-9]{10}" for "(". Inline: it runs on every record.
inline std::optional<std::string_view> ten_digits_after(std::string_view line, std::string_view opener)
{
    const std::size_t length = opener.size() + 10;
    for (std::size_t from = 0;;) {
        const std::size_t at = opener.size() == 1 ? line.find(opener.front(), from) : find_text(line, opener, from);
        if (at == std::string_view::npos || line.size() - at < length)
            return std::nullopt;
        const char* digits = line.data() + at + opener.size();
        std::size_t k = 0;
        while (k < 10 && is_digit(digits[k]))
            ++k;
        if (k == 10)
            return line.substr(at, length);
        from = at + 1;
    }
}

// The ten digits that end a match of ten_digits_after, as seconds.
inline std::int64_t ten_digit_seconds(std::string_view match)
{
    std::int64_t seconds = 0;
    for (const char c : match.substr(match.size() - 10))
        seconds = seconds * 10 + (c - '0');
    return seconds;
}

// "audit\([0-9]{10}"
inline std::optional<std::string_view> log_time(std::string_view line) { return ten_digits_after(line, "audit("); }

// interpreted_stamp_exp: a stamp as `ausearch -i` writes it, a date and a
// time with a blank between them, as in audit(06/18/2025 09:12:11.727:4997933).
bool interpreted_stamp(std::string_view line);

}  // namespace generator::scan
