// The words that m4 replaces when the devel Makefile builds a module: GNU
// m4's builtins and every macro the interface folder defines. A rule that
// names one would not build as written.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace generator {

class M4Words {
public:
    // GNU m4's builtins alone.
    M4Words();

    // The builtins and the names that a file of the interface folder
    // defines with define(`NAME', interface(`NAME' or template(`NAME'
    // (support/*.spt and every *.if below it). A folder or file that cannot
    // be read adds nothing.
    static M4Words of_interface_folder(const std::string& include_dir);

    bool contains(std::string_view word) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> words_;
};

}  // namespace generator
