// What the installed binary policy holds, as seinfo and sesearch (setools)
// report it: types, attributes and their members, classes and their
// permissions, roles, booleans, and the allow rules of attributes.
#pragma once

#include "tools/catalogue/work_folder.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace review {

struct PolicyFacts {
    bool loaded = false;
    std::string path;
    std::set<std::string> types;                              // primary names
    std::map<std::string, std::string> aliases;               // alias -> primary name
    std::map<std::string, std::set<std::string>> attributes;  // attribute -> member types
    std::map<std::string, std::set<std::string>> classes;     // class -> permissions, commons included
    std::set<std::string> roles;
    std::map<std::string, bool> booleans;                     // boolean -> default state
    // A binary policy keeps only the attributes that its rules use; the
    // policy store declares them all. Without the store an attribute the
    // binary lacks may still exist.
    std::set<std::string> store_attributes;
    bool store_read = false;

    // A type, alias or attribute of the policy.
    bool has_type(const std::string& name) const;
    bool is_attribute(const std::string& name) const
    {
        return attributes.count(name) != 0 || store_attributes.count(name) != 0;
    }
    // The primary name of an alias, else the name.
    const std::string& primary(const std::string& name) const;
    // The types a name stands for: an attribute's members, a type (or
    // alias) itself; a name the policy does not hold (or no policy) stands
    // for itself.
    std::set<std::string> types_of(const std::string& name) const;
};

// Allow rules of the policy that name an attribute itself as source or target.
struct AttributeRules {
    std::size_t as_source = 0;
    std::size_t as_target = 0;
    std::size_t constraints = 0;  // constraints that name it (identity and role changes, MLS)
};

// The modules folder of the installed policy store: STORE_ROOT/TYPE/active/modules
// with TYPE as for policy::find_installed_policy(); empty when there is none.
std::string installed_store(const std::string& selinux_dir = "/etc/selinux",
                            const std::string& store_root = "/var/lib/selinux");

// The attributes that the enabled modules of a store declare: every
// "(typeattribute NAME)" of MODULES/PRIORITY/NAME/cil (bzip2-compressed or
// not), read with bzip2. False with a message when it cannot be read.
// `work` is a private folder for its output.
bool read_store_attributes(const std::string& modules, const std::string& bzip2, const catalogue::WorkFolder& work,
                           std::set<std::string>& attributes, std::string& error);

// Reads the text of "seinfo POLICY -t -a -c -b -r --common -x".
void parse_seinfo(std::string_view output, PolicyFacts& facts);

// Counts, in the text of "sesearch POLICY -A", the rules whose source or
// target is one of `names` (written as such, not through a member).
std::map<std::string, AttributeRules> count_attribute_rules(std::string_view output,
                                                            const std::set<std::string>& names);

// Runs seinfo on the policy; false with a message when it cannot. A policy
// that is not a regular file (a FIFO, a device) is not read ("POLICY: not a
// regular file"). `work` is a private folder for its output.
bool load_policy_facts(const std::string& policy, const std::string& seinfo, const catalogue::WorkFolder& work,
                       PolicyFacts& facts, std::string& error);

// Counts, in the text of "seinfo POLICY --constrain", the constraints that
// name each of `names` as a word.
void count_attribute_constraints(std::string_view output, std::map<std::string, AttributeRules>& rules);

// Runs sesearch and seinfo on the policy and counts the allow rules and
// constraints of `names`.
bool load_attribute_rules(const std::string& policy, const std::string& sesearch, const std::string& seinfo,
                          const catalogue::WorkFolder& work, const std::set<std::string>& names,
                          std::map<std::string, AttributeRules>& rules, std::string& error);

// Boolean states: the running kernel's where SELinux is enabled (SELINUXFS
// holds "enforce"), else the policy's defaults.
struct BooleanStates {
    bool current = false;  // from the running kernel
    std::map<std::string, bool> states;
    // The state of a boolean; false with *known = false when neither the
    // kernel nor the policy has it.
    bool state(const std::string& name, bool* known = nullptr) const;
};
BooleanStates read_boolean_states(const PolicyFacts& facts, const std::string& selinuxfs = "/sys/fs/selinux");

}  // namespace review
