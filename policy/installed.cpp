/*
 * Finds a machine's binary policy in two steps: the config file gives the policy type, and the
 * type names the folder whose policy.N files are compared by number. Failure is an empty string
 * with the reason in `why`; the second step passes on the first one's reason as it is.
 */
#include "policy/installed.h"

#include "policy/file.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace policy {

std::string installed_policy_type(const std::string& selinux_dir, std::string& why)
{
    const std::string config = selinux_dir + "/config";
    std::vector<char> bytes;
    std::string error;
    if (!read_regular_file(config, bytes, error)) {
        why = "cannot read " + config;
        return {};
    }
    // The last SELINUXTYPE= setting counts, as for the policy tools.
    std::string type;
    const std::string_view text(bytes.data(), bytes.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // The setting must start its line, so an indented or commented one does not match. A later
        // match replaces an earlier one even when its value is empty.
        if (line.starts_with("SELINUXTYPE="))
            type = line.substr(12);
        at = end + 1;
    }
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t' || type.back() == '\r'))
        type.pop_back();
    // The type becomes a single path component in find_installed_policy(), so a name that would
    // lead elsewhere is refused.
    if (type.empty() || type.find('/') != std::string::npos || type == "." || type == "..") {
        why = config + " names no policy type (SELINUXTYPE=)";
        return {};
    }
    return type;
}

std::string find_installed_policy(const std::string& selinux_dir, std::string& why)
{
    const std::string type = installed_policy_type(selinux_dir, why);
    if (type.empty())
        return {};
    const fs::path folder = fs::path(selinux_dir) / type / "policy";
    std::string best;
    long best_version = -1;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code file_ec;
        // Digits only after the dot: policy.33 passes, policy.33.bak and a bare "policy." do not.
        if (name.rfind("policy.", 0) != 0 || name.size() == 7 ||
            name.find_first_not_of("0123456789", 7) != std::string::npos || !it->is_regular_file(file_ec))
            continue;
        // Compared as numbers, since as text policy.9 would beat policy.33.
        const long version = std::strtol(name.c_str() + 7, nullptr, 10);
        if (version > best_version) {
            best_version = version;
            best = it->path().string();
        }
    }
    if (best.empty())
        why = "no binary policy (policy.N) in " + folder.string();
    return best;
}

}  // namespace policy
