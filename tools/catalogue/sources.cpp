/*
 * Finds the interface and support files below an include folder and turns the interface files into
 * a list of definitions with the facts needed to judge them, without running m4. scan_sources
 * walks the folders, then lets a few threads run parse_interface_file and collect_type_names on
 * one file each, and joins the results in sorted file order so that the outcome does not depend on
 * timing. Parsing goes line by line and recognises a definition by its opening words alone; it
 * does not match quotes or brackets. Separately, m4_definitions_from_build_conf evaluates
 * make-style settings into m4 arguments.
 */
#include "tools/catalogue/sources.h"

#include "generator/chars.h"
#include "generator/files.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace catalogue {

namespace {

std::string_view trim_left(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return s.substr(i);
}

// Also drops a carriage return at the end, so settings in a file with CRLF line ends compare equal
// to their plain values.
std::string_view trim(std::string_view s)
{
    s = trim_left(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "interface(`name'" or "template(`name'" at the start of a line.
bool definition_start(std::string_view line, std::string& name, bool& is_template)
{
    line = trim_left(line);
    std::string_view rest;
    if (line.starts_with("interface(`")) {
        is_template = false;
        rest = line.substr(11);
    } else if (line.starts_with("template(`")) {
        is_template = true;
        rest = line.substr(10);
    } else {
        return false;
    }
    // The closing quote must be on the same line; without it the line is not taken as a definition
    // and counts as ordinary text.
    const std::size_t close = rest.find('\'');
    if (close == std::string_view::npos)
        return false;
    name.assign(rest.substr(0, close));
    return true;
}

// One "## <param name=... [optional="true"] [unused="true"]>" line.
bool param_line(std::string_view line, bool& optional, bool& unused)
{
    line = trim_left(line);
    if (!line.starts_with("##"))
        return false;
    // Skips the two hash signs and any blanks after them, so the indentation of the documentation
    // does not matter.
    line = trim_left(line.substr(2));
    if (!line.starts_with("<param "))
        return false;
    optional = line.find("optional=\"true\"") != std::string_view::npos;
    unused = line.find("unused=\"true\"") != std::string_view::npos;
    return true;
}

// Looks at one digit after each dollar sign, so the result is 0 to 9: "allow $1 $3:file" gives 3,
// and a line without parameters gives 0. Forms such as $* do not count.
int highest_dollar_param(std::string_view line)
{
    int highest = 0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        if (line[i] == '$' && line[i + 1] >= '1' && line[i + 1] <= '9')
            highest = std::max(highest, line[i + 1] - '0');
    return highest;
}

// Takes whole words only, from comments as well as rules. A name needs a lower-case first letter
// and something before "_t", so "_t" alone is not added, and neither is the tail of "$1_t", which
// is no complete name.
void collect_type_names(std::string_view text, std::set<std::string>& names)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (!generator::is_word_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && generator::is_word_char(text[j]))
            ++j;
        const std::string_view word = text.substr(i, j - i);
        if (word.size() > 2 && word[0] >= 'a' && word[0] <= 'z' && word.ends_with("_t"))
            names.emplace(word);
        i = j;
    }
}

}  // namespace

// Keeps two pieces of state between lines: the <param> flags waiting for the next definition, and
// the definition that following lines belong to. A definition runs until the next one starts, as
// its closing bracket is not looked for.
std::vector<InterfaceSource> parse_interface_file(std::string_view text, const std::string& layer,
                                                  const std::string& module)
{
    std::vector<InterfaceSource> result;
    // Documentation seen since the last definition started: flags of each <param>.
    std::vector<std::pair<bool, bool>> params;
    // Points into result, whose elements can move when it grows, so it is set again after every
    // push_back. It stays null until the first definition, and lines before that are ignored.
    InterfaceSource* current = nullptr;

    std::size_t pos = 0;
    // The <= lets the last line through when it has no newline; pos then becomes size + 1 and the
    // loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        std::string name;
        bool is_template = false;
        bool optional = false, unused = false;
        if (definition_start(line, name, is_template)) {
            InterfaceSource def;
            def.layer = layer;
            def.module = module;
            def.name = std::move(name);
            def.is_template = is_template;
            def.documented_total = static_cast<int>(params.size());
            if (!params.empty()) {
                def.documented_params = 0;
                // Finds the last required position, not the number of required parameters, since
                // arguments are passed by position. Flags of required, optional, required give 3;
                // required, required, optional give 2; all optional gives 0, which differs from
                // the -1 for no documentation.
                for (std::size_t i = 0; i < params.size(); ++i)
                    if (!params[i].first && !params[i].second)
                        def.documented_params = static_cast<int>(i) + 1;
            }
            // Cleared here so that each group of <param> lines describes only the definition after
            // it.
            params.clear();
            result.push_back(std::move(def));
            current = &result.back();
            // The rest of the line after the name may already hold body text.
            current->highest_param = highest_dollar_param(line);
            continue;
        }
        if (param_line(line, optional, unused)) {
            params.emplace_back(optional, unused);
            continue;
        }
        // Comment lines are skipped because the documentation of the next interface comes while
        // current is still the previous one; a $2 mentioned there must not raise its
        // highest_param.
        if (!current || trim_left(line).starts_with("#"))
            continue;
        current->highest_param = std::max(current->highest_param, highest_dollar_param(line));
        // Both words must be on one line, so an interface that merely mentions one of them is not
        // marked.
        if (line.find("refpolicywarn") != std::string_view::npos &&
            line.find("deprecated") != std::string_view::npos)
            current->deprecated = true;
    }
    return result;
}

// Evaluates the assignments from top to bottom into a map, then derives the definitions from the
// final values. Conditionals and $(...) references are not interpreted.
std::vector<std::string> m4_definitions_from_build_conf(std::string_view build_conf)
{
    // Make-style assignments: NAME ?= value, NAME := value, NAME = value,
    // NAME += value, each optionally preceded by "override".
    std::map<std::string, std::string> vars;
    std::set<std::string> overridden;
    std::size_t pos = 0;
    while (pos <= build_conf.size()) {
        std::size_t end = build_conf.find('\n', pos);
        if (end == std::string_view::npos)
            end = build_conf.size();
        std::string_view line = build_conf.substr(pos, end - pos);
        pos = end + 1;
        // Everything from the first hash sign on is a comment, even after a value.
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        bool is_override = false;
        if (line.starts_with("override ")) {
            is_override = true;
            line = trim_left(line.substr(9));
        }
        std::size_t op = line.find('=');
        if (op == std::string_view::npos || op == 0)
            continue;
        char kind = '=';
        std::size_t name_end = op;
        // The character before the equals sign selects the kind of assignment; op is at least 1
        // here, so op - 1 is a valid index. For "MLS_CATS ?= 512" the name ends before the
        // question mark.
        if (line[op - 1] == '?' || line[op - 1] == ':' || line[op - 1] == '+') {
            kind = line[op - 1];
            name_end = op - 1;
        }
        const std::string name(trim(line.substr(0, name_end)));
        const std::string value(trim(line.substr(op + 1)));
        // Once a name was set with "override", plain assignments to it are ignored and only
        // another override can change it.
        if (name.empty() || (overridden.count(name) && !is_override))
            continue;
        if (is_override)
            overridden.insert(name);
        // emplace leaves an existing entry alone, which is just what ?= means: the value counts
        // only if the name is not set yet.
        if (kind == '?') {
            vars.emplace(name, value);
        } else if (kind == '+') {
            std::string& v = vars[name];
            v += v.empty() ? value : " " + value;
        } else {
            vars[name] = value;
        }
    }
    // A name set to nothing counts as unset, so "MLS_SENS =" still yields the fallback 16.
    const auto get = [&](const std::string& name, const std::string& fallback) {
        const auto it = vars.find(name);
        return it == vars.end() || it->second.empty() ? fallback : it->second;
    };

    std::vector<std::string> defs;
    // Pushes two arguments for each definition: DISTRO = debian becomes "-D" followed by
    // "distro_debian".
    const auto define = [&](const std::string& text) {
        defs.emplace_back("-D");
        defs.push_back(text);
    };
    const std::string type = get("TYPE", "standard");
    if (type == "mls")
        define("enable_mls");
    if (type == "mcs")
        define("enable_mcs");
    if (const std::string distro = get("DISTRO", ""); !distro.empty())
        define("distro_" + distro);
    if (get("SYSTEMD", "") == "y")
        define("init_systemd");
    if (get("DIRECT_INITRC", "") == "y")
        define("direct_sysadm_daemon");
    if (get("UBAC", "") == "y")
        define("enable_ubac");
    // Splits at white space, so "a b=1" becomes two definitions.
    std::istringstream custom(get("CUSTOM_BUILDOPT", ""));
    for (std::string opt; custom >> opt;)
        define(opt);
    define("mls_num_sens=" + get("MLS_SENS", "16"));
    define("mls_num_cats=" + get("MLS_CATS", "1024"));
    define("mcs_num_cats=" + get("MCS_CATS", "1024"));
    return defs;
}

bool scan_sources(const std::string& include_dir, SourceTree& tree, std::string& error)
{
    tree = SourceTree{};
    tree.include_dir = include_dir;
    std::error_code ec;
    const fs::path root(include_dir);
    if (!fs::is_directory(root, ec)) {
        error = "the interface folder " + include_dir + " does not exist or is not a folder";
        return false;
    }

    // Every folder below is read; one that cannot be would leave its
    // interfaces out of the catalogue without a word.
    std::vector<fs::path> folders{root};
    // Walks with an explicit stack instead of recursion. The order of the visits does not matter,
    // as the list is sorted afterwards.
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Asks about the entry itself, not the target of a link, so linked folders are not
            // entered and a link loop cannot keep the walk going. A linked .if file is still
            // accepted, because is_regular_file below follows links.
            const fs::file_status status = it->symlink_status(ec);
            if (ec)
                break;
            if (fs::is_directory(status))
                folders.push_back(it->path());
            else if (it->path().extension() == ".if" && it->is_regular_file(ec))
                tree.interface_files.push_back(it->path().string());
        }
        if (ec) {
            error = "cannot read the folder " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    std::sort(tree.interface_files.begin(), tree.interface_files.end());
    if (tree.interface_files.empty()) {
        error = "no interface files (*.if) below " + include_dir;
        return false;
    }

    // Looks only at files directly in support, unlike the interface files, which are collected at
    // every depth.
    const fs::path support = root / "support";
    for (fs::directory_iterator it(support, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".spt" && it->is_regular_file(ec))
            tree.support_files.push_back(it->path().string());
    std::sort(tree.support_files.begin(), tree.support_files.end());
    if (tree.support_files.empty()) {
        error = "no support files (support/*.spt) in " + include_dir +
                "; the interfaces cannot be expanded without them";
        return false;
    }

    // The files are read and parsed a few at once, their definitions kept
    // in file order.
    struct Parsed {
        std::vector<InterfaceSource> interfaces;
        std::set<std::string> type_names;
        bool read = false;
    };
    // One slot per file, sized before the threads start: each worker writes only the slots whose
    // index it drew from next, so no lock is needed.
    std::vector<Parsed> parsed(tree.interface_files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < parsed.size();) {
            const std::string& file = tree.interface_files[i];
            const std::optional<std::string> text = generator::read_whole_file(file);
            // Leaves read at false; the error is reported after the join, where the first
            // unreadable file in sorted order is named.
            if (!text)
                continue;
            const fs::path rel = fs::path(file).lexically_relative(root);
            // "admin/foo.if" has two parts and gives the layer "admin"; "foo.if" has one and gives
            // an empty layer. Deeper paths still use their first folder.
            const std::string layer = std::distance(rel.begin(), rel.end()) > 1 ? rel.begin()->string() : "";
            parsed[i].interfaces = parse_interface_file(*text, layer, rel.stem().string());
            for (InterfaceSource& def : parsed[i].interfaces)
                def.file = file;
            collect_type_names(*text, parsed[i].type_names);
            parsed[i].read = true;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    // The calling thread is one of the workers, so the loop below starts one thread fewer.
    const std::size_t workers = std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    // Runs after all threads have been joined, so the slots can be read and emptied without
    // synchronisation.
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        if (!parsed[i].read) {
            error = "cannot read " + tree.interface_files[i];
            return false;
        }
        std::move(parsed[i].interfaces.begin(), parsed[i].interfaces.end(), std::back_inserter(tree.interfaces));
        tree.type_names.merge(parsed[i].type_names);
    }
    return true;
}

}  // namespace catalogue
