#include "catalogue_text.h"

#include "../pattern.h"

#include <algorithm>

namespace generator {

CatalogueText::CatalogueText(const List& v_engine)
{
    std::size_t size = 0;
    for (const std::string& line : v_engine)
        size += line.size() + 1;
    joined_.reserve(size);
    starts_.reserve(v_engine.size());
    for (const std::string& line : v_engine) {
        starts_.push_back(joined_.size());
        joined_ += line;
        joined_ += '\n';
    }
}

std::vector<std::size_t> CatalogueText::lines_containing(std::string_view needle) const
{
    std::vector<std::size_t> hits;
    std::size_t at = find_text(joined_, needle);
    while (at != std::string::npos) {
        const std::size_t line =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
        hits.push_back(line);
        // Go on with the next line: one hit per line is enough.
        if (line + 1 >= starts_.size())
            break;
        at = find_text(joined_, needle, starts_[line + 1]);
    }
    return hits;
}

}  // namespace generator
