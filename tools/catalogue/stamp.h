// The stamp that quorlin-catalogue writes beside the catalogue, CATALOGUE.stamp:
// what the catalogue was built from and what it holds, so that the launcher,
// the working-directory preparation and the dialog can tell without reading
// the catalogue whether it is current, checked, or edited by hand.
//
// One "key value" line each, value to the end of the line:
//   version 2.12
//   policy /etc/selinux/default/policy/policy.33     ("policy" alone: unchecked)
//   newest-mtime 1798236814.753121766                (seconds.nanoseconds)
//   size 1562844
//   sha256 <64 lower-case hex digits>
//   rebuild-failed REASON                            (only after a failed rebuild)
// newest-mtime is the newest modification time of the checked policy and of
// every entry below the interface folder (the folder itself, its folders and
// files, links not followed), taken before the build. rebuild-failed is added
// by the working-directory preparation when a rebuild fails and the old
// catalogue stays; the next build that succeeds writes a stamp without it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// SHA-256 of a byte stream, fed in pieces of any size.
class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    // The digest; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes fed so far
};

// The SHA-256 of `data` in lower-case hex, as sha256sum prints it.
std::string sha256_hex(std::string_view data);

// A modification time; ordered like the times it stands for.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// "SECONDS.NNNNNNNNN", nine digits of nanoseconds.
std::string format_time(FileTime time);
std::optional<FileTime> parse_time(std::string_view text);

// The modification time of `path` itself (a link is not followed).
std::optional<FileTime> modification_time(const std::string& path);

// The newest modification time of `dir` and of every entry below it, links
// not followed. Nothing when `dir` or a folder below it cannot be read.
std::optional<FileTime> newest_modification_time(const std::string& dir);

struct Stamp {
    std::string version;
    std::string policy;  // the policy checked against; "" when unchecked
    FileTime newest_input;
    std::uint64_t size = 0;
    std::string sha256;
    std::string rebuild_failed;  // why the last rebuild failed; "" when none did
};

// CATALOGUE + ".stamp"
std::string stamp_path(const std::string& catalogue);

// The stamp as text; nothing when a value holds a control character (a
// policy file name with a line feed cannot be written as one line).
std::optional<std::string> stamp_text(const Stamp& stamp);

// Reads the lines of a stamp; unknown keys are passed over, and a key that
// is missing keeps its empty value. Nothing when a known value is malformed
// (a size or time that is not a number, a hash that is not 64 hex digits).
std::optional<Stamp> parse_stamp(std::string_view text);

// The stamp of `catalogue`; nothing when it is missing, not a regular file
// or malformed.
std::optional<Stamp> read_stamp(const std::string& catalogue);

// What the stamp records of the build's inputs, taken before the build.
struct StampInputs {
    std::optional<FileTime> headers;  // newest below the interface folder
    std::string policy;               // the policy the build is asked to check against, or ""
    std::optional<FileTime> policy_time;
};
StampInputs stamp_inputs(const std::string& include_dir, const std::string& policy);

// Writes the stamp of the catalogue just built at `catalogue` (its size and
// hash read back from the file) with replace_file. `checked_policy` is the
// policy the build checked against ("" when unchecked). On failure the old
// stamp is removed, so that an outdated stamp never vouches for the new
// catalogue, and `error` says why.
bool write_stamp(const std::string& catalogue, const std::string& version, const std::string& checked_policy,
                 const StampInputs& inputs, std::string& error);

// The sentence the dialog shows in its status line at start, read from the
// stamp of `catalogue` alone (the catalogue is never read; when it is
// missing the run says so itself):
//   "The interface catalogue could not be rebuilt (REASON); the old one is used."
//   "The interface catalogue is not checked against an installed policy: install selinux-policy-default and start quorlin again."
// or "" when there is nothing to say (no stamp, or a checked catalogue).
std::string start_sentence(const std::string& catalogue);

}  // namespace catalogue
