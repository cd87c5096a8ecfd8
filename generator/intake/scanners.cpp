#include "generator/intake/scanners.h"

#include "generator/chars.h"
#include "generator/pattern.h"

namespace generator::scan {

namespace {

// Position of the last `word` in line that starts it or follows a blank. The
// search goes backwards: the kernel puts the fields near the end of a line.
std::size_t last_field(std::string_view line, std::string_view word)
{
    std::size_t before = std::string_view::npos;
    for (;;) {
        const std::size_t at = rfind_text(line, word, before);
        if (at == std::string_view::npos || at == 0 || is_blank(line[at - 1]))
            return at;
        before = at - 1;
    }
}

}  // namespace

std::optional<std::string_view> context(std::string_view line, std::string_view word)
{
    const std::size_t at = last_field(line, word);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at + word.size();
    while (end < line.size() && !is_blank(line[end]))
        ++end;
    return line.substr(at, end - at);
}

std::optional<std::string_view> object_class(std::string_view line)
{
    const std::size_t at = last_field(line, "tclass=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at + 7;
    while (end < line.size() && is_name_char(line[end]))
        ++end;
    return line.substr(at, end - at);
}

std::optional<std::string_view> access_vector(std::string_view line)
{
    const std::size_t denied = find_text(line, "denied");
    if (denied == std::string_view::npos)
        return std::nullopt;
    const std::size_t open = line.find('{', denied + 6);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = line.find('}', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return line.substr(open, close - open + 1);
}

bool interpreted_stamp(std::string_view line)
{
    // The match of "audit(" ends at the first ")" after it, so only the text
    // up to there can hold the blank; a later "audit(" before that ")" can
    // hold no more than this one.
    for (std::size_t from = 0;;) {
        const std::size_t at = find_text(line, "audit(", from);
        if (at == std::string_view::npos)
            return false;
        const std::size_t close = line.find(')', at + 6);
        if (close == std::string_view::npos)
            return false;
        if (line.substr(at + 6, close - at - 6).find(' ') != std::string_view::npos)
            return true;
        from = close + 1;
    }
}

}  // namespace generator::scan
