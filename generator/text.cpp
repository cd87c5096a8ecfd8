/*
 * Splits and trims texts held in memory: trim and lines_of return views into the caller's text,
 * which must outlive them, while words returns copies.
 */
#include "generator/text.h"

#include "generator/chars.h"

namespace generator {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && generator::is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && generator::is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        // For "a\n\nb\n" this yields "a", "" and "b": pos then equals the size, so the final line
        // feed adds no empty line.
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && generator::is_space(s[i]))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !generator::is_space(s[j]))
            ++j;
        // Trailing whitespace leaves j equal to i, and no empty word is added.
        if (j > i)
            out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace generator
