/*
 * Turns command line options into closures and runs them over argv. Each builder supplies a `take`
 * function that stores what was given, and some add a `check`; parse() calls `take` as it meets
 * each argument and the checks once all are read. An empty string from either means accepted,
 * other text is the error to print. parse() returns the exit code to end with, or nothing when the
 * program should go on. The closures hold references, so the target strings must outlive the
 * table.
 */
#include "tools/common/options.h"

#include "generator/files.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <utility>

namespace cli {

Option flag(std::string name, std::function<void()> set)
{
    return Option{std::move(name), false,
                  [set = std::move(set)](const std::string&) {
                      set();
                      return std::string();
                  },
                  {}};
}

Option value(std::string name, std::string& target, std::string missing)
{
    return Option{std::move(name), true,
                  [&target](const std::string& v) {
                      // An option given twice overwrites the target, so the last value wins.
                      target = v;
                      return std::string();
                  },
                  std::move(missing)};
}

namespace {

std::string regular_file_problem(const std::string& option, const std::string& path)
{
    return generator::exists_but_not_regular(path) ? option + " " + path + ": not a regular file" : std::string();
}

std::string folder_problem(const std::string& option, const std::string& path)
{
    struct stat st {};
    // An empty path, as from "--name=", is accepted as no folder.
    if (path.empty())
        return {};
    if (::stat(path.c_str(), &st) != 0) {
        // Saved before the strings are built, since that may change errno.
        const int err = errno;
        return option + " " + path + ": " + (err == ENOENT ? std::string("no such folder") : std::strerror(err));
    }
    return S_ISDIR(st.st_mode) ? std::string() : option + " " + path + ": not a folder";
}

}  // namespace

Option regular_file(std::string name, std::string& target, std::string missing)
{
    Option option = value(name, target, std::move(missing));
    // The check reads the target when it runs, not when the option is built, so it sees the parsed
    // value.
    option.check = [name, &target] { return regular_file_problem(name, target); };
    return option;
}

Option folder(std::string name, std::string& target)
{
    Option option = value(name, target);
    option.check = [name, &target] { return folder_problem(name, target); };
    return option;
}

Option policy_file(std::string name, std::string& target, std::string& unusable)
{
    Option option = value(std::move(name), target);
    // Never refuses: the finding goes to `unusable` and is left to the caller. When the option is
    // not given the check does not run and `unusable` keeps its value.
    option.check = [&target, &unusable] {
        unusable = generator::exists_but_not_regular(target) ? "not a regular file" : "";
        return std::string();
    };
    return option;
}

std::optional<int> parse(const Program& program, const std::vector<Option>& table, int argc, char** argv)
{
    std::vector<bool> given(table.size(), false);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes effect when reached, so a bad argument before it is reported first, and a "--help"
        // that follows an option taking a value is consumed as that value.
        if (arg == "--help") {
            program.usage(std::cout);
            return 0;
        }
        if (arg == "--version") {
            std::cout << program.name << " " << QUORLIN_VERSION << "\n";
            return 0;
        }
        const Option* option = nullptr;
        std::string value;
        for (const Option& o : table) {
            if (arg == o.name) {
                option = &o;
                if (o.takes_value) {
                    if (i + 1 >= argc) {
                        std::cerr << program.name << ": " << o.name << " " << o.missing << "\n";
                        return kExitUsage;
                    }
                    value = argv[++i];
                }
                break;
            }
            // For "--out=a=b" and the name "--out", substr(6) gives "a=b". A flag written with "="
            // matches nothing and ends as an unknown option.
            if (o.takes_value && arg.starts_with(o.name + "=")) {
                option = &o;
                value = arg.substr(o.name.size() + 1);
                break;
            }
        }
        if (!option) {
            std::cerr << program.name << ": unknown option '" << arg << "' (try --help)\n";
            return kExitUsage;
        }
        if (const std::string refused = option->take(value); !refused.empty()) {
            std::cerr << program.name << ": " << refused << "\n";
            return kExitUsage;
        }
        // `option` points into the table, so the difference is its index there.
        given[static_cast<std::size_t>(option - table.data())] = true;
    }
    // Checks run in table order, not command line order, and for a repeated option they see only
    // the last value.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!given[i] || !table[i].check)
            continue;
        if (const std::string refused = table[i].check(); !refused.empty()) {
            std::cerr << program.name << ": " << refused << "\n";
            return kExitUsage;
        }
    }
    return std::nullopt;
}

}  // namespace cli
