// Which classes and permissions of catalogue lines the module may declare:
// the catalogue is a file in the working directory, and what the matching
// and selection stages take from it goes into the module's require block.
// Only names pass, of the policy when there is one, and never a word m4
// would replace when the module is built.
#pragma once

#include "generator/intake/m4_words.h"

#include <string_view>

namespace policy {
class Policy;
}

namespace generator {

class Declarable {
public:
    // Without a policy, any [a-z0-9_]+ name that is no m4 word (m4's
    // builtins when `m4` is null).
    explicit Declarable(const policy::Policy* policy = nullptr, const M4Words* m4 = nullptr);

    // A class text: the class, with or without one trailing whitespace
    // character.
    bool objclass(std::string_view text) const;
    // A class key (the class and one trailing whitespace character) and a
    // token (one leading whitespace character and the permission).
    bool permission(std::string_view class_key, std::string_view token) const;

private:
    bool name(std::string_view word) const;

    const policy::Policy* policy_;
    const M4Words* m4_;
    M4Words builtins_;
};

}  // namespace generator
