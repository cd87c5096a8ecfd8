/*
 * Loads a binary policy through libsepol and answers questions about its names and rules. read()
 * parses the file into an Impl and makes a Policy only when that succeeded. Lookups by name go
 * straight to libsepol's hash tables, while the lists, member sets and permission names come from
 * tables(), built once at the first call that needs them. libsepol's values start at 1 but its
 * arrays and bitmaps at 0, hence the steps of one between them.
 */
#include "policy/policy.h"

#include "policy/access.h"
#include "policy/file.h"
#include "policy/impl.h"

#include <sepol/debug.h>
#include <sepol/policydb/avtab.h>
#include <sepol/policydb/constraint.h>
#include <sepol/policydb/hashtab.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace policy {

namespace {

// libsepol reports through a process-wide handle; its messages are not
// ours to print.
void silence_libsepol()
{
    // One call serves the whole process, however many policies are read; threads that arrive
    // together wait for it.
    static std::once_flag once;
    std::call_once(once, [] { sepol_debug(0); });
}

// hashtab keys are NUL-terminated.
void* lookup(hashtab_t table, std::string_view name)
{
    if (!table || name.empty())
        return nullptr;
    // A string_view need not end in NUL, so the search gets a terminated copy, needed only until
    // it returns.
    std::string key(name);
    return hashtab_search(table, key.data());
}

// hashtab_map with a C++ callable.
template <class Fn>
void for_each_entry(hashtab_t table, Fn fn)
{
    if (!table)
        return;
    hashtab_map(
        table,
        [](hashtab_key_t key, hashtab_datum_t datum, void* arg) {
            (*static_cast<Fn*>(arg))(key, datum);
            // Zero lets hashtab_map go on to the next entry; another value would end the walk
            // early.
            return 0;
        },
        &fn);
}

// Range check before the array is indexed: 0 and values above nprim give null. A value in range
// can have a null entry too, so callers test the result.
const type_datum_t* type_datum(const policydb_t& db, TypeId id)
{
    return id >= 1 && id <= db.p_types.nprim ? db.type_val_to_struct[id - 1] : nullptr;
}

const class_datum_t* class_datum(const policydb_t& db, ClassId id)
{
    return id >= 1 && id <= db.p_classes.nprim ? db.class_val_to_struct[id - 1] : nullptr;
}

// True when the expression lists the type or attribute, also when it is listed only to be
// subtracted (negset). The id must be at least 1, because the bitmaps are indexed by id - 1;
// constraints_naming() checks that first.
bool names_type(const constraint_expr_t* expr, TypeId id)
{
    for (const constraint_expr_t* e = expr; e; e = e->next)
        if (e->expr_type == CEXPR_NAMES && (e->attr & CEXPR_TYPE) && e->type_names &&
            (ebitmap_get_bit(&e->type_names->types, id - 1) || ebitmap_get_bit(&e->type_names->negset, id - 1)))
            return true;
    return false;
}

}  // namespace

const Policy::Impl::Names& Policy::Impl::tables() const
{
    // The first caller builds the tables while others wait. Afterwards they are only read, so the
    // references handed out stay valid as long as the Policy lives.
    std::call_once(names_once, [this] {
        const std::size_t n = db.p_types.nprim;
        // One slot more than there are values, so that a value is its own index; slot 0 stays
        // empty.
        names.members.resize(n + 1);
        names.attributes_of.resize(n + 1);
        // Going up by value leaves both id lists sorted. A value without a datum is skipped and
        // keeps an empty member set and no attributes.
        for (TypeId id = 1; id <= n; ++id) {
            const type_datum_t* t = db.type_val_to_struct[id - 1];
            if (!t)
                continue;
            (t->flavor == TYPE_ATTRIB ? names.attributes : names.types).push_back(id);
            TypeSet& members = names.members[id];
            members = TypeSet(n);
            if (t->flavor == TYPE_ATTRIB && db.attr_type_map)
                for_each_bit(db.attr_type_map[id - 1], [&](unsigned bit) { members.insert(bit + 1); });
            else
                members.insert(id);
            if (t->flavor != TYPE_ATTRIB && db.type_attr_map)
                for_each_bit(db.type_attr_map[id - 1], [&](unsigned bit) { names.attributes_of[id].push_back(bit + 1); });
            // Attributes, and types whose map is absent or empty, get themselves as the only
            // entry, so the list of a value in use is never empty.
            if (names.attributes_of[id].empty())
                names.attributes_of[id].push_back(id);
        }
        // The value array has one datum per value, so alias names are found by walking the symbol
        // table. An alias flavoured TYPE_ALIAS with primary 7 is filed under 7; one without a
        // primary is filed under its own s.value. type_id() resolves a name by the same choice.
        for_each_entry(db.p_types.table, [&](hashtab_key_t key, hashtab_datum_t datum) {
            const auto* t = static_cast<const type_datum_t*>(datum);
            if (t->flavor == TYPE_ALIAS || (!t->primary && t->flavor != TYPE_ATTRIB))
                names.aliases.emplace(t->flavor == TYPE_ALIAS && t->primary ? t->primary : t->s.value, key);
        });
        // Position i is the boolean's value - 1, the index that boolean_index() returns and
        // BooleanStates uses.
        for (std::size_t i = 0; i < db.p_bools.nprim; ++i)
            names.booleans.push_back({db.p_bool_val_to_name[i], db.bool_val_to_struct[i]->state != 0});
        names.permission_names.resize(db.p_classes.nprim + 1);
        for (ClassId id = 1; id <= db.p_classes.nprim; ++id) {
            const class_datum_t* c = db.class_val_to_struct[id - 1];
            std::vector<std::string>& by_bit = names.permission_names[id];
            // Used for the class's own permissions and its common's, which share one numbering
            // within the class. Value 5 grows the vector to at least five slots and fills index 4;
            // slots not filled stay empty and mean no name. Values beyond 32 have no bit in a
            // Permissions mask and are dropped.
            const auto add = [&](hashtab_key_t key, hashtab_datum_t datum) {
                const std::uint32_t value = static_cast<const perm_datum_t*>(datum)->s.value;
                if (value >= 1 && value <= 32) {
                    by_bit.resize(std::max<std::size_t>(by_bit.size(), value));
                    by_bit[value - 1] = key;
                }
            };
            if (!c)
                continue;
            for_each_entry(c->permissions.table, add);
            if (c->comdatum)
                for_each_entry(c->comdatum->permissions.table, add);
        }
    });
    return names;
}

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
    // Set only after policydb_init() has succeeded, because ~Impl destroys the database only when
    // this is set. From here on the error returns free it through `impl`.
    impl->initialised = true;
    policy_file_t file;
    policy_file_init(&file);
    file.type = PF_USE_MEMORY;
    // The database is parsed from this buffer, so `bytes` must stay alive and unchanged until
    // policydb_read() returns.
    file.data = bytes.data();
    file.len = bytes.size();
    // Other kinds of policy, such as modules, may parse without error; the type check refuses
    // them.
    if (policydb_read(&impl->db, &file, 0) != 0 || impl->db.policy_type != POLICY_KERN) {
        error = "not a binary policy that libsepol can read";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<Policy>(new Policy(std::move(impl)));
}

Policy::Policy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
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

std::size_t Policy::type_values() const { return impl_->db.p_types.nprim; }

std::optional<TypeId> Policy::type_id(std::string_view name) const
{
    const auto* t = static_cast<const type_datum_t*>(lookup(impl_->db.p_types.table, name));
    if (!t)
        return std::nullopt;
    // An alias's datum carries its type's value (and, flavoured as an
    // alias, the type in `primary`).
    const TypeId id = t->flavor == TYPE_ALIAS && t->primary ? t->primary : t->s.value;
    // Checked against the value array, so that an id returned here also has a name in type_name().
    return type_datum(impl_->db, id) ? std::optional<TypeId>(id) : std::nullopt;
}

const char* Policy::type_name(TypeId id) const
{
    // The name belongs to the database: the pointer must not be used after the Policy is gone.
    return type_datum(impl_->db, id) ? impl_->db.p_type_val_to_name[id - 1] : "";
}

bool Policy::is_attribute(TypeId id) const
{
    const type_datum_t* t = type_datum(impl_->db, id);
    return t && t->flavor == TYPE_ATTRIB;
}

const std::vector<TypeId>& Policy::types() const { return impl_->tables().types; }

const std::vector<TypeId>& Policy::attributes() const { return impl_->tables().attributes; }

std::vector<std::string> Policy::aliases(TypeId type) const
{
    std::vector<std::string> out;
    const auto [from, to] = impl_->tables().aliases.equal_range(type);
    for (auto it = from; it != to; ++it)
        out.push_back(it->second);
    // The aliases were collected in hash table order, so they are sorted here.
    std::sort(out.begin(), out.end());
    return out;
}

const TypeSet& Policy::members(TypeId id) const
{
    // Static because it is returned by reference and must outlive the call.
    static const TypeSet none;
    const Impl::Names& n = impl_->tables();
    return id < n.members.size() ? n.members[id] : none;
}

const std::vector<TypeId>& Policy::attributes_of(TypeId type) const
{
    static const std::vector<TypeId> none;
    const Impl::Names& n = impl_->tables();
    return type < n.attributes_of.size() ? n.attributes_of[type] : none;
}

std::size_t Policy::class_count() const { return impl_->db.p_classes.nprim; }

std::optional<ClassId> Policy::class_id(std::string_view name) const
{
    const auto* c = static_cast<const class_datum_t*>(lookup(impl_->db.p_classes.table, name));
    return c ? std::optional<ClassId>(c->s.value) : std::nullopt;
}

const char* Policy::class_name(ClassId id) const
{
    return class_datum(impl_->db, id) ? impl_->db.p_class_val_to_name[id - 1] : "";
}

std::optional<Permissions> Policy::permission(ClassId objclass, std::string_view perm) const
{
    const class_datum_t* c = class_datum(impl_->db, objclass);
    if (!c)
        return std::nullopt;
    const auto* p = static_cast<const perm_datum_t*>(lookup(c->permissions.table, perm));
    if (!p && c->comdatum)
        p = static_cast<const perm_datum_t*>(lookup(c->comdatum->permissions.table, perm));
    // Outside 1 .. 32 the shift below would be undefined or leave the mask. Value 3 gives 1 << 2,
    // the mask 4.
    if (!p || p->s.value < 1 || p->s.value > 32)
        return std::nullopt;
    return Permissions{1} << (p->s.value - 1);
}

const std::string& Policy::permission_name(ClassId objclass, unsigned bit) const
{
    static const std::string none;
    const Impl::Names& n = impl_->tables();
    return objclass < n.permission_names.size() && bit < n.permission_names[objclass].size()
               ? n.permission_names[objclass][bit]
               : none;
}

std::vector<std::string> Policy::permission_names(ClassId objclass, Permissions perms) const
{
    std::vector<std::string> out;
    // Shifts before it masks: perms 5 asks for the names of bits 0 and 2. A set bit that has no
    // name in the class is left out silently.
    for (unsigned bit = 0; bit < 32; ++bit)
        if (perms >> bit & 1u)
            if (const std::string& name = permission_name(objclass, bit); !name.empty())
                out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Policy::permissions(ClassId objclass) const
{
    const Impl::Names& n = impl_->tables();
    std::vector<std::string> out;
    if (objclass < n.permission_names.size())
        for (const std::string& name : n.permission_names[objclass])
            if (!name.empty())
                out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Policy::roles() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < impl_->db.p_roles.nprim; ++i)
        if (impl_->db.p_role_val_to_name[i])
            out.emplace_back(impl_->db.p_role_val_to_name[i]);
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<Boolean>& Policy::booleans() const { return impl_->tables().booleans; }

std::optional<std::size_t> Policy::boolean_index(std::string_view name) const
{
    const auto* b = static_cast<const cond_bool_datum_t*>(lookup(impl_->db.p_bools.table, name));
    // Values start at 1; a datum with value 0 would wrap around when lowered by one, so it gives
    // nothing.
    return b && b->s.value >= 1 ? std::optional<std::size_t>(b->s.value - 1) : std::nullopt;
}

BooleanStates Policy::default_booleans() const
{
    BooleanStates states;
    for (const Boolean& b : booleans())
        states.push_back(b.default_state);
    return states;
}

std::unique_ptr<AccessTable> Policy::access(const BooleanStates& states) const
{
    return std::unique_ptr<AccessTable>(new AccessTable(*this, states));
}

std::vector<TypeRule> Policy::type_rules() const
{
    std::vector<TypeRule> out;
    // Called only for entries with an AVTAB_TYPE bit, so what is neither a transition nor a change
    // is a member rule.
    const auto kind_of = [](std::uint16_t specified) {
        return specified & AVTAB_TRANSITION ? TypeRuleKind::Transition
               : specified & AVTAB_CHANGE   ? TypeRuleKind::Change
                                            : TypeRuleKind::Member;
    };
    // avtab_map takes a plain function and one pointer, so the callback cannot capture; what it
    // needs travels in this struct.
    struct Walk {
        std::vector<TypeRule>* out;
        bool conditional;
        decltype(kind_of)* kind;
    };
    // The conditional table holds the entries of both branches of each conditional, so no boolean
    // states are needed here and the rules are just marked conditional.
    for (avtab_t* table : {&impl_->db.te_avtab, &impl_->db.te_cond_avtab}) {
        Walk walk{&out, table == &impl_->db.te_cond_avtab, &kind_of};
        avtab_map(
            table,
            [](avtab_key_t* key, avtab_datum_t* datum, void* arg) {
                const Walk& w = *static_cast<const Walk*>(arg);
                // Both tables also hold access-vector rules, whose data is a permission mask; only
                // in a type rule is it the resulting type.
                if (key->specified & AVTAB_TYPE)
                    w.out->push_back(TypeRule{(*w.kind)(key->specified), key->source_type, key->target_type,
                                              key->target_class, datum->data, {}, w.conditional});
                return 0;
            },
            &walk);
    }
    for_each_entry(impl_->db.filename_trans, [&](hashtab_key_t key, hashtab_datum_t datum) {
        // The table's keys are structs behind the string key type, hence the cast. Each key leads
        // to a chain of datums, one per result type with a bitmap of source types: a datum with
        // three sources gives three rules.
        const auto* k = reinterpret_cast<const filename_trans_key_t*>(key);
        for (const auto* d = static_cast<const filename_trans_datum_t*>(datum); d; d = d->next)
            for_each_bit(d->stypes, [&](unsigned bit) {
                out.push_back(TypeRule{TypeRuleKind::Transition, bit + 1, k->ttype, k->tclass, d->otype, k->name, false});
            });
    });
    return out;
}

std::size_t Policy::constraints_naming(TypeId id) const
{
    std::size_t n = 0;
    if (!type_datum(impl_->db, id))
        return n;
    // Walks only each class's constraints list, so validatetrans rules are not counted. An
    // expression that names the id several times still adds one.
    for (std::size_t i = 0; i < impl_->db.p_classes.nprim; ++i)
        if (const class_datum_t* c = impl_->db.class_val_to_struct[i])
            for (const constraint_node_t* node = c->constraints; node; node = node->next)
                n += names_type(node->expr, id);
    return n;
}

// The pointer is writable though the method is const. The tables from tables() are built once and
// would not follow a change made through it.
struct policydb* Policy::database() const { return &impl_->db; }

}  // namespace policy
