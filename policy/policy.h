// A binary SELinux policy (policy.N), read through libsepol: the names it
// holds, for the checks of what a module may name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace policy {

class Policy {
public:
    // Reads the binary policy at `path` (a regular file, or a link to one;
    // never waits on a FIFO). Nothing, with the reason, when it cannot.
    static std::unique_ptr<Policy> read(const std::string& path, std::string& error);

    ~Policy();
    Policy(const Policy&) = delete;
    Policy& operator=(const Policy&) = delete;

    const std::string& path() const;

    // A type, a type alias or an attribute of the policy.
    bool has_type(std::string_view name) const;
    bool has_class(std::string_view name) const;
    // A permission of the class: its own or its common's. False when the
    // class is missing.
    bool has_permission(std::string_view objclass, std::string_view perm) const;
    bool has_role(std::string_view name) const;

    struct Impl;

private:
    explicit Policy(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace policy
