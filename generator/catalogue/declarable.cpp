/*
 * Both public tests cut the bare word out of the text, put it through name(), and ask the policy
 * last, if there is one.
 */
#include "generator/catalogue/declarable.h"

#include "generator/chars.h"
#include "policy/policy.h"

namespace generator {

namespace {

std::string_view without_trailing_space(std::string_view text)
{
    // One character at most: "file  " keeps a blank, which name() then refuses.
    if (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

Declarable::Declarable(const policy::Policy* policy, const M4Words* m4) : policy_(policy), m4_(m4) {}

bool Declarable::name(std::string_view word) const
{
    return is_catalogue_name(word) && !(m4_ ? *m4_ : builtins_).contains(word);
}

bool Declarable::objclass(std::string_view text) const
{
    const std::string_view cls = without_trailing_space(text);
    return name(cls) && (!policy_ || policy_->has_class(cls));
}

bool Declarable::permission(std::string_view class_key, std::string_view token) const
{
    // Matching starts each key with an empty class key, so tokens read before a class is known
    // fail here, ahead of the size() - 1 below.
    if (class_key.empty() || !is_space(class_key.back()) || token.empty() || !is_space(token.front()))
        return false;
    const std::string_view cls = class_key.substr(0, class_key.size() - 1);
    const std::string_view perm = token.substr(1);
    return name(cls) && name(perm) && (!policy_ || policy_->has_permission(cls, perm));
}

}  // namespace generator
