/*
 * Flags grants against a constant table of dangerous class, permission and target combinations.
 * The table's text columns are split into sets once, when a matcher is built, and the listed
 * targets are also resolved through the policy facts to sets of types. A lookup then walks the
 * rows in table order and stops at the first that fits, so a grant gets at most one flag. A target
 * fits by its written name or, failing that, by sharing a type with the row, and the shared types
 * are then reported by name.
 */
#include "tools/review/dangers.h"

#include "generator/text.h"

#include <algorithm>
#include <optional>

namespace review {

using generator::words;

namespace {

constexpr const char* kFileClasses = "file dir lnk_file chr_file blk_file sock_file fifo_file";
// Permissions that change a file, its name, its label or what is mounted on it.
constexpr const char* kWrites =
    "write append create setattr rename link unlink add_name remove_name reparent rmdir relabelfrom relabelto "
    "mounton";

// Row order decides which reason is given. A write to files of an attribute that holds both etc_t
// and bin_t is reported under the etc_t row, which comes first, and the bin_t row is not reached.
constexpr Danger kDangers[] = {
    {"policy", "security", "setenforce", "", "switches SELinux between enforcing and permissive mode"},
    {"policy", "security", "load_policy", "", "loads a new policy into the kernel"},
    {"policy", "security", "setbool", "", "changes the booleans of the running policy"},
    {"capability", "capability", "sys_admin", "", "the catch-all administration capability: mounts, namespaces, devices"},
    {"capability", "capability", "sys_module", "", "loads kernel modules: any code into the kernel"},
    {"capability", "capability", "sys_rawio", "", "raw I/O on devices, I/O ports and memory"},
    {"capability", "capability", "sys_ptrace", "", "traces and changes any process"},
    {"capability", "capability", "dac_override", "", "ignores file owners and permission bits"},
    {"capability", "capability", "setuid", "", "takes any user id, root included"},
    {"capability", "capability", "net_admin", "", "reconfigures interfaces, routes and the firewall"},
    {"capability", "capability2", "mac_admin", "", "changes mandatory access control, sets labels the policy lacks"},
    {"capability", "capability2", "mac_override", "", "overrides mandatory access control"},
    {"memory", "process", "execmem", "", "makes writable memory executable"},
    {"memory", "process", "execstack", "", "makes the stack executable"},
    {"memory", "process", "execheap", "", "makes the heap executable"},
    {"process", "process", "ptrace", "", "reads and changes the memory of another process"},
    {"process", "process", "dyntransition", "", "changes its domain without running a program"},
    {"unconfined", "process", "transition", "unconfined_t unconfined_domain_type",
     "enters a domain that the policy does not confine"},
    {"unconfined", "", "typeattribute", "unconfined_domain_type", "the policy stops confining the domain"},
    {"system files", kFileClasses, kWrites, "shadow_t", "password hashes"},
    {"system files", kFileClasses, kWrites, "etc_t", "the system configuration"},
    {"system files", kFileClasses, kWrites, "bin_t", "programs that root and every user run"},
    {"system files", kFileClasses, kWrites, "lib_t", "shared libraries that every program loads"},
    {"system files", kFileClasses, kWrites, "boot_t", "kernels and boot loader files"},
    {"system files", kFileClasses, kWrites, "modules_object_t", "kernel modules"},
    {"policy files", kFileClasses, kWrites,
     "selinux_config_t policy_config_t policy_src_t file_context_t default_context_t semanage_store_t "
     "load_policy_exec_t",
     "the SELinux policy and its configuration"},
    {"raw device", "blk_file chr_file", "write append", "fixed_disk_device_t removable_device_t scsi_generic_device_t",
     "raw writes to disks go around every file permission"},
    {"raw device", "chr_file", "write append", "memory_device_t", "raw writes to physical and kernel memory"},
};

// An empty column has to come out as an empty set, because matches() reads that as a wildcard.
std::set<std::string> names(const char* text)
{
    const std::vector<std::string> list = words(text);
    return {list.begin(), list.end()};
}

bool matches(const std::set<std::string>& column, std::string_view value)
{
    return column.empty() || column.count(std::string(value));
}

}  // namespace

std::span<const Danger> dangers() { return kDangers; }

// The facts are kept by reference and must outlive the matcher; the rows point into the static
// table, which lasts for the whole program.
DangerMatcher::DangerMatcher(const PolicyFacts& facts) : facts_(facts)
{
    for (const Danger& d : kDangers) {
        Row row{&d, names(d.classes), names(d.perms), names(d.targets), {}};
        // A row without targets keeps an empty type set, and match() accepts it before that set is
        // looked at.
        for (const std::string& t : row.targets)
            row.target_types.unite(facts.types_of(t));
        rows_.push_back(std::move(row));
    }
}

std::optional<Flag> DangerMatcher::match(std::string_view objclass, std::string_view perm, const std::string& target,
                                         const policy::TypeSet& target_types) const
{
    for (const Row& row : rows_) {
        if (!matches(row.classes, objclass) || !matches(row.perms, perm))
            continue;
        // A written name that the row lists needs no policy types, so this also works when
        // target_types is empty. `via` stays empty, as the name speaks for itself.
        if (row.targets.empty() || row.targets.count(target))
            return Flag{row.danger, {}};
        Flag flag{row.danger, {}};
        // The target is not listed by name here, so the row fits only through types that both sets
        // hold.
        target_types.for_each([&](policy::TypeId t) {
            if (row.target_types.contains(t))
                flag.via.emplace_back(facts_.policy->type_name(t));
        });
        if (!flag.via.empty()) {
            // Sorting by name keeps the order independent of the numbering of the policy's types.
            std::sort(flag.via.begin(), flag.via.end());
            return flag;
        }
    }
    return std::nullopt;
}

}  // namespace review
