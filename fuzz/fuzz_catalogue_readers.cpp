// Fuzz target: the catalogue line readers. The input's first line is a key,
// its second line a catalogue line (catalogue lines never hold a newline).
// The key test must be a plain substring test whatever the key holds, and the
// permission-clause reader and the name reader must give what the documented
// patterns on the project's pattern engine give.
#include "generator/catalogue/readers.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Plain byte ranges, so the locale has no say. Upper case is refused: "a_1" passes, "A_1" does
// not.
bool allowed_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Input "ab\ncd\nef" gives key "ab" and line "cd"; the rest is dropped. Without a newline the
    // whole input is the key and the line must be set empty by hand, since npos + 1 wraps to 0 and
    // would make the line the whole input.
    const std::size_t nl = input.find('\n');
    const std::string_view key = input.substr(0, nl);
    std::string_view line = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    line = line.substr(0, line.find('\n'));

    const generator::KeyTest test(key);
    // The stored text must be the key with exactly one blank before it, also for an empty key,
    // where it is a single blank.
    if (test.plus_source_interface_pre() != " " + std::string(key))
        fuzzcheck::fail("plus_source_interface_pre", test.plus_source_interface_pre(), " " + std::string(key));
    const bool hit = test(line);
    const bool ref_hit = reference::key_test(key, line);
    // Both sides are only booleans, so the report's two text slots carry the key and the line
    // instead.
    if (hit != ref_hit)
        fuzzcheck::fail(hit ? "key test true, reference false" : "key test false, reference true", key, line);

    const auto clause = generator::read_permission_clause(line);
    const auto ref_clause = reference::read_permission_clause(line);
    {
        // Presence is compared first: once it agrees, a clause found here means ref_clause can be
        // dereferenced below.
        if (clause.has_value() != ref_clause.has_value())
            fuzzcheck::fail(clause ? "clause found, reference none" : "no clause, reference found", line);
        if (clause) {
            if (clause->source_interface_accv_pre != ref_clause->source_interface_accv_pre)
                fuzzcheck::fail("clause text", clause->source_interface_accv_pre,
                                ref_clause->source_interface_accv_pre);
            if (clause->class_key != ref_clause->class_key)
                fuzzcheck::fail("class key", clause->class_key.value_or("<none>"),
                                ref_clause->class_key.value_or("<none>"));
            if (clause->permission_text != ref_clause->permission_text)
                fuzzcheck::fail("permission text", clause->permission_text, ref_clause->permission_text);
            // Equal sizes must be settled before the loop, which indexes the reference's tokens by
            // this reader's count.
            if (clause->tokens.size() != ref_clause->tokens.size())
                fuzzcheck::fail("number of tokens", std::to_string(clause->tokens.size()),
                                std::to_string(ref_clause->tokens.size()));
            for (std::size_t i = 0; i < clause->tokens.size(); ++i)
                if (clause->tokens[i] != ref_clause->tokens[i])
                    fuzzcheck::fail("token", clause->tokens[i], ref_clause->tokens[i]);
        }
    }

    const auto name = generator::read_interface_name(line);
    const auto ref_name = reference::read_interface_name(line);
    if (name != ref_name)
        fuzzcheck::fail("interface name", name.value_or("<none>"), ref_name.value_or("<none>"));
    // These checks don't depend on the reference, so they also catch a bad name on which both
    // readers agree.
    if (name) {
        if (name->empty())
            fuzzcheck::fail("empty interface name", line);
        for (const char c : *name)
            if (!allowed_name_char(c))
                fuzzcheck::fail("interface name holds a character outside [a-z0-9_]", *name);
    }
    return 0;
}
