#include "scanners.h"

#include "../pattern.h"

#include <cstring>

namespace generator::scan {

namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string_view> context(std::string_view line, std::string_view word)
{
    const std::size_t at = find_text(line, word);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at + word.size();
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
    return line.substr(at, end - at);
}

std::optional<std::string_view> object_class(std::string_view line)
{
    const std::size_t at = find_text(line, "tclass=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at + 7;
    while (end < line.size() && is_name_char(line[end]))
        ++end;
    return line.substr(at, end - at);
}

std::optional<std::string_view> access_vector(std::string_view line)
{
    if (line.empty())
        return std::nullopt;
    const void* first = std::memchr(line.data(), '{', line.size());
    if (!first)
        return std::nullopt;
    const char* open = static_cast<const char*>(first);
    const std::size_t from = static_cast<std::size_t>(open - line.data());
    const void* last = ::memrchr(open, '}', line.size() - from);
    if (!last)
        return std::nullopt;
    return line.substr(from, static_cast<std::size_t>(static_cast<const char*>(last) - open) + 1);
}

std::optional<std::string_view> log_time(std::string_view line)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = find_text(line, "audit(", from);
        if (at == std::string_view::npos || line.size() - at < 16)
            return std::nullopt;
        std::size_t k = 0;
        while (k < 10 && is_digit(line[at + 6 + k]))
            ++k;
        if (k == 10)
            return line.substr(at, 16);
        from = at + 1;
    }
}

}  // namespace generator::scan
