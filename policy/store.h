// The policy store of the installed policy: what its enabled modules
// declare, read from their CIL (bzip2-compressed or not).
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace policy {

// The modules folder of the installed policy store:
// STORE_ROOT/TYPE/active/modules with TYPE as for find_installed_policy();
// "" when there is none.
std::string installed_store(const std::string& selinux_dir = "/etc/selinux",
                            const std::string& store_root = "/var/lib/selinux");

// What the enabled modules of a store say of their attributes beyond what
// the binary policy keeps: the attributes they declare (the binary keeps
// only those that its rules use), and the rules that name an attribute
// which the binary holds only for each of its types (its "self" allow
// rules, its type rules), so that a new member's share can be told.
struct StoreModules {
    struct SelfRule {  // (allow SOURCE self (CLASS (PERM ...)))
        std::string source, objclass;
        std::vector<std::string> perms;
    };
    struct TypeRule {  // (typetransition SOURCE TARGET CLASS ["NAME"] RESULT), typechange, typemember
        std::string keyword, source, target, objclass, name, result;
    };
    std::set<std::string> attributes;
    std::vector<SelfRule> self_rules;  // of attributes only
    std::vector<TypeRule> type_rules;  // whose source or target is an attribute
};

// Reads MODULES/PRIORITY/NAME/cil of every enabled module (a module named
// in MODULES/disabled left out), a few at once. Statements
// are taken wherever they stand (optional blocks, conditionals): whether
// they are in force is for the binary policy to tell. False with the reason
// when there is no module or one cannot be read. When `stop` turns true the
// reading ends soon, with false and "stopped".
bool read_store(const std::string& modules, StoreModules& store, std::string& error,
                const std::atomic<bool>* stop = nullptr);

// The attributes alone: every "(typeattribute NAME)".
bool read_store_attributes(const std::string& modules, std::set<std::string>& attributes, std::string& error);

// The text of one bzip2 stream of several blocks, decompressed a few blocks
// at once; false when the data is not one such stream (then decompress_cil
// takes it as it comes).
bool decompress_in_blocks(std::string_view bytes, std::string& text, std::size_t limit = std::size_t{1} << 30);

// The statements of one module's CIL text (as read_store takes them).
void scan_cil(std::string_view text, StoreModules& into);

// The text of a module's CIL file: its bytes, decompressed when they are
// bzip2 data (concatenated streams too). False with the reason when the
// data is damaged or decompresses to more than `limit` bytes.
bool decompress_cil(std::string_view bytes, std::string& text, std::string& error,
                    std::size_t limit = std::size_t{1} << 30);

}  // namespace policy
