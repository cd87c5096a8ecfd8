// The catalogue lines joined into one text, for substring searches over all
// lines at once.
#pragma once

#include "../containers.h"

#include <string>
#include <string_view>
#include <vector>

namespace generator {

class CatalogueText {
public:
    explicit CatalogueText(const List& v_engine);

    // Indexes, ascending, of the lines that contain `needle` (which holds no
    // newline; lines hold none either, so a hit never spans two lines).
    std::vector<std::size_t> lines_containing(std::string_view needle) const;

private:
    std::string joined_;
    std::vector<std::size_t> starts_;
};

}  // namespace generator
