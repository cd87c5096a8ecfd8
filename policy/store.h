// The policy store of the installed policy: what its enabled modules
// declare, read from their CIL (bzip2-compressed or not).
#pragma once

#include <set>
#include <string>

namespace policy {

// The modules folder of the installed policy store:
// STORE_ROOT/TYPE/active/modules with TYPE as for find_installed_policy();
// "" when there is none.
std::string installed_store(const std::string& selinux_dir = "/etc/selinux",
                            const std::string& store_root = "/var/lib/selinux");

// The attributes that the enabled modules of a store declare: every
// "(typeattribute NAME)" of MODULES/PRIORITY/NAME/cil, a module named in
// MODULES/disabled left out. The files are read at once, one thread per
// core. False with the reason when there is no module or one cannot be read.
bool read_store_attributes(const std::string& modules, std::set<std::string>& attributes, std::string& error);

// The text of a module's CIL file: its bytes, decompressed when they are
// bzip2 data (concatenated streams too). False with the reason when the
// data is damaged or decompresses to more than `limit` bytes.
bool decompress_cil(const std::string& bytes, std::string& text, std::string& error,
                    std::size_t limit = std::size_t{1} << 30);

}  // namespace policy
