// The reference-policy interface files and support files below one folder.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// One interface() or template() definition of an .if file.
struct InterfaceSource {
    std::string layer;   // first folder below the include folder ("" for files directly in it)
    std::string module;  // file name without .if
    std::string file;    // the .if file
    std::string name;
    bool is_template = false;
    // Parameters a caller must pass: the position of the last documented
    // parameter that is neither optional nor unused; -1 when the definition
    // has no <param> documentation.
    int documented_params = -1;
    int documented_total = 0;  // <param> entries of every kind
    int highest_param = 0;    // highest $1..$9 used in the definition's text
    bool deprecated = false;  // the body warns that it has been deprecated
};

struct SourceTree {
    std::string include_dir;
    std::vector<std::string> interface_files;  // every *.if below the folder, sorted
    std::vector<std::string> support_files;    // support/*.spt, sorted (what the policy build feeds m4)
    std::vector<InterfaceSource> interfaces;   // in file order, files sorted
    std::set<std::string> type_names;          // every word of the .if files that looks like a type (x_t)
};

// Scans the folder. False with a message when it cannot be read, holds no
// interface file or has no support files.
bool scan_sources(const std::string& include_dir, SourceTree& tree, std::string& error);

// Reads the definitions of one .if file's text (layer and module are copied).
std::vector<InterfaceSource> parse_interface_file(std::string_view text, const std::string& layer,
                                                  const std::string& module);

// The m4 definitions (-D NAME or -D NAME=VALUE, as separate arguments) that
// the headers' Makefile derives from the settings of build.conf.
std::vector<std::string> m4_definitions_from_build_conf(std::string_view build_conf);

}  // namespace catalogue
