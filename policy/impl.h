// What a Policy holds: libsepol's policy database and the tables built on
// it on first use. Private to the library.
#pragma once

#include "policy/policy.h"

#include <sepol/policydb/ebitmap.h>
#include <sepol/policydb/policydb.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace policy {

// Calls fn(bit) for every bit set in a libsepol bitmap, in increasing order.
template <class Fn>
void for_each_bit(const ebitmap_t& map, Fn fn)
{
    for (const ebitmap_node_t* n = map.node; n; n = n->next)
        for (MAPTYPE w = n->map; w; w &= w - 1)
            fn(static_cast<unsigned>(n->startbit + static_cast<unsigned>(__builtin_ctzll(w))));
}

struct Policy::Impl {
    std::string path;
    policydb_t db{};
    bool initialised = false;

    // Built on first use (types, attributes, members, aliases, booleans).
    struct Names {
        std::vector<TypeId> types, attributes;
        std::vector<TypeSet> members;                  // by value; a type's holds itself
        std::vector<std::vector<TypeId>> attributes_of;  // by value
        std::multimap<TypeId, std::string> aliases;
        std::vector<Boolean> booleans;
        std::vector<std::vector<std::string>> permission_names;  // by class value, by bit
    };
    mutable std::once_flag names_once;
    mutable Names names;

    const Names& tables() const;

    ~Impl()
    {
        if (initialised)
            policydb_destroy(&db);
    }
};

}  // namespace policy
