// Readers of one interface catalogue line: key test, permission clause, name.
#pragma once

#include "generator/containers.h"

#include <optional>
#include <string>
#include <string_view>

namespace generator {

// The key test: the line holds a blank followed by the key and then by a
// character that is no name character ([a-z0-9_]) or by the line's end, so
// that the key var_t:file does not pass on var_t:filesystem. The key comes
// from a log, so it is searched as plain text, never as a pattern: no key can
// make a search backtrack or act as anything but its own text.
class KeyTest {
public:
    explicit KeyTest(std::string_view key);
    bool operator()(std::string_view line) const noexcept;
    const std::string& plus_source_interface_pre() const noexcept { return plus_; }

private:
    std::string plus_;
};

struct PermissionClause {
    std::string source_interface_accv_pre;  // the clause, ":" to the last "}"
    std::optional<std::string> class_key;   // class + the whitespace that ended it
    std::string permission_text;            // the clause without "}" and up to the first "{"
    List tokens;                            // each with its leading whitespace character
};

// Nothing when the line holds no clause.
std::optional<PermissionClause> read_permission_clause(std::string_view line);

// The interface name: the run of [a-z0-9_] right before the third comma.
std::optional<std::string> read_interface_name(std::string_view line);

}  // namespace generator
