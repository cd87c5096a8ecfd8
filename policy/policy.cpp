#include "policy/policy.h"

#include "policy/file.h"

#include <sepol/debug.h>
#include <sepol/policydb/hashtab.h>
#include <sepol/policydb/policydb.h>

#include <mutex>
#include <vector>

namespace policy {

struct Policy::Impl {
    std::string path;
    policydb_t db{};
    bool initialised = false;

    ~Impl()
    {
        if (initialised)
            policydb_destroy(&db);
    }
};

namespace {

// libsepol reports through a process-wide handle; its messages are not
// ours to print.
void silence_libsepol()
{
    static std::once_flag once;
    std::call_once(once, [] { sepol_debug(0); });
}

// hashtab keys are NUL-terminated.
void* lookup(hashtab_t table, std::string_view name)
{
    if (!table || name.empty())
        return nullptr;
    std::string key(name);
    return hashtab_search(table, key.data());
}

}  // namespace

std::unique_ptr<Policy> Policy::read(const std::string& path, std::string& error)
{
    silence_libsepol();
    std::vector<char> bytes;
    if (!read_regular_file(path, bytes, error))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (policydb_init(&impl->db) != 0) {
        error = "out of memory";
        return nullptr;
    }
    impl->initialised = true;
    policy_file_t file;
    policy_file_init(&file);
    file.type = PF_USE_MEMORY;
    file.data = bytes.data();
    file.len = bytes.size();
    if (policydb_read(&impl->db, &file, 0) != 0) {
        error = "not a binary policy that libsepol can read";
        return nullptr;
    }
    return std::unique_ptr<Policy>(new Policy(std::move(impl)));
}

Policy::Policy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Policy::~Policy() = default;

const std::string& Policy::path() const { return impl_->path; }

bool Policy::has_type(std::string_view name) const { return lookup(impl_->db.p_types.table, name) != nullptr; }

bool Policy::has_class(std::string_view name) const { return lookup(impl_->db.p_classes.table, name) != nullptr; }

bool Policy::has_permission(std::string_view objclass, std::string_view perm) const
{
    const auto* c = static_cast<const class_datum_t*>(lookup(impl_->db.p_classes.table, objclass));
    if (!c)
        return false;
    if (lookup(c->permissions.table, perm))
        return true;
    return c->comdatum && lookup(c->comdatum->permissions.table, perm);
}

bool Policy::has_role(std::string_view name) const { return lookup(impl_->db.p_roles.table, name) != nullptr; }

}  // namespace policy
