/*
 * Builds a set of words and answers whether a given word is in it. The set starts from a fixed
 * table; a walk over a folder tree then adds the names cut out of each matching file's text.
 * Lookups afterwards touch only memory.
 */
#include "generator/intake/m4_words.h"

#include "generator/chars.h"
#include "generator/files.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace generator {

namespace {

constexpr const char* kBuiltins[] = {
    "__file__", "__gnu__",  "__line__",   "__program__", "__unix__",  "builtin",  "changecom", "changequote",
    "debugfile", "debugmode", "decr",      "define",      "defn",      "divert",   "divnum",    "dnl",
    "dumpdef",  "errprint", "esyscmd",    "eval",        "format",    "ifdef",    "ifelse",    "include",
    "incr",     "index",    "indir",      "len",         "m4exit",    "m4wrap",   "maketemp",  "mkstemp",
    "patsubst", "popdef",   "pushdef",    "regexp",      "shift",     "sinclude", "substr",    "syscmd",
    "sysval",   "traceoff", "traceon",    "translit",    "undefine",  "undivert",
};

// The names after "define(`", "interface(`" and "template(`" (each not
// part of a longer word) up to the closing quote. memmem: the folder holds
// megabytes of text, read on every run that has rules.
template <class Add>
void defined_names(std::string_view text, Add add)
{
    for (const std::string_view opener : {"define(`", "interface(`", "template(`"}) {
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        for (const char* at = begin; at < end;) {
            const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), opener.data(), opener.size());
            if (!hit)
                break;
            const char* found = static_cast<const char*>(hit);
            // Moved on before the checks below, so a rejected hit cannot be found again and stall
            // the loop.
            at = found + opener.size();
            // In "undefine(`x'" the hit has an 'n' before it and is passed over. The first test
            // keeps found[-1] inside the text.
            if (found > begin && is_word_char(found[-1]))
                continue;
            // For "define(`foo'" the quote lies 3 bytes past `at`, giving "foo"; an empty name or
            // a missing quote adds nothing.
            const void* close = std::memchr(at, '\'', static_cast<std::size_t>(end - at));
            if (close && close != at)
                add(std::string_view(at, static_cast<std::size_t>(static_cast<const char*>(close) - at)));
        }
    }
}

}  // namespace

M4Words::M4Words() : words_(std::begin(kBuiltins), std::end(kBuiltins)) {}

M4Words M4Words::of_interface_folder(const std::string& include_dir)
{
    M4Words m4;
    if (include_dir.empty())
        return m4;
    std::error_code ec;
    const fs::path root(include_dir);
    // The first iteration error ends the walk, and the names gathered until then stay.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const bool support = path.extension() == ".spt" && path.parent_path() == root / "support";
        if (!support && path.extension() != ".if")
            continue;
        // Each name is a view into `text`, so the set must store its own copy.
        if (const std::optional<std::string> text = read_whole_file(path.string()))
            defined_names(*text, [&](std::string_view name) { m4.words_.emplace(name); });
    }
    return m4;
}

// Hash and std::equal_to<> are both transparent, so the view is looked up without building a
// std::string.
bool M4Words::contains(std::string_view word) const { return words_.find(word) != words_.end(); }

}  // namespace generator
