// The binary policy that the machine's policy tools use.
#pragma once

#include <string>

namespace policy {

// The policy type named in SELINUX_DIR/config: its last SELINUXTYPE= line,
// trailing blanks dropped. "" with the reason when it names none, or a name
// that is no folder of its own.
std::string installed_policy_type(const std::string& selinux_dir, std::string& why);

// The highest policy.N (a regular file, or a link to one) in
// SELINUX_DIR/TYPE/policy. "" with the reason when there is none.
// scripts/installed-policy.sh finds the same file for the scripts.
std::string find_installed_policy(const std::string& selinux_dir, std::string& why);

}  // namespace policy
