#include "containers.h"

#include <algorithm>

namespace generator {

void sort_distinct(List& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace generator
