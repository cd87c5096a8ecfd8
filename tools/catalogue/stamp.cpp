/*
 * Describes a catalogue in a small text file beside it: the version that made it, the policy it
 * was checked against, the newest time among its inputs, and its size and SHA-256 digest. Input
 * times are gathered by stamp_inputs before a build and handed to write_stamp after it, which
 * reads the finished catalogue back and replaces the stamp. stamp_text and parse_stamp are two
 * halves of one line format and must change together. start_sentence reads the stamp again to
 * choose a sentence about the state of the catalogue.
 */
#include "tools/catalogue/stamp.h"

#include "generator/files.h"
#include "generator/intake/frame.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalogue {

namespace {

// The order matters: entry i is used in round i of Sha256::block.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, as 0 would shift by 32 bits, which is undefined for this type. The
// callers use constants from 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

const char* const kUnchecked =
    "The interface catalogue is not checked against an installed policy: install selinux-policy-default "
    "and start quorlin again.";

FileTime time_of(const struct stat& st)
{
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The newest time below the open folder `fd` (closed here), into `newest`.
bool newest_below(int fd, FileTime& newest)
{
    // On success the directory stream owns fd and closedir closes it; only when fdopendir fails is
    // it closed by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // reset before every call because the calls in the loop body may leave a value behind.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Takes the time of a link itself, not of its target. A link to a folder is therefore not
        // seen as a folder and not entered, so the recursion cannot run in circles.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        // Folders count as well as files: removing a file leaves no entry to look at, but it
        // changes the time of the folder that held it.
        newest = std::max(newest, time_of(st));
        if (S_ISDIR(st.st_mode)) {
            // Opens relative to the folder already open, and O_NOFOLLOW makes this fail if the
            // entry has become a link since fstatat looked at it.
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !newest_below(sub, newest)) {
                ok = false;
                break;
            }
        }
        errno = 0;
    }
    // Has to come before closedir, which may change errno.
    if (ok && errno != 0)
        ok = false;
    ::closedir(d);
    return ok;
}

// Guards the line format of the stamp: a newline inside a value would end its line and let the
// rest be read as another key. The cast keeps UTF-8 bytes from 0x80 up from turning negative and
// being taken for control characters.
bool has_control_character(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Accepts lower case only, which is what sha256_hex produces.
bool is_sha256_hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Accepts digits only and needs all of the text: "12x", "-1" and an empty value are refused, and a
// number too large for the type makes from_chars report an error.
template <typename Number>
bool parse_number(std::string_view text, Number& out)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

// Reads exactly 64 bytes from p and mixes them into h_. All sums are on unsigned 32-bit values and
// wrap, as the algorithm requires.
void Sha256::block(const std::uint8_t* p)
{
    std::array<std::uint32_t, 64> w{};
    // Puts the bytes together with the highest first, whatever the byte order of the machine: 61
    // 62 63 80 in hex become 0x61626380.
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 | std::uint32_t{p[4 * i + 2]} << 8 |
               std::uint32_t{p[4 * i + 3]};
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

// May be called repeatedly with pieces of any size. Between calls buffer_ holds the buffered_
// bytes, fewer than 64, that do not yet fill a block.
void Sha256::update(std::string_view data)
{
    length_ += data.size();
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t left = data.size();
    // Older bytes go first. With 60 buffered and 10 new ones, 4 complete the block, it is
    // processed, and the other 6 end up in the buffer. If the block stays incomplete, all input
    // has been used and the function returns.
    if (buffered_ > 0) {
        const std::size_t take = std::min(left, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        left -= take;
        if (buffered_ < buffer_.size())
            return;
        block(buffer_.data());
        buffered_ = 0;
    }
    for (; left >= 64; p += 64, left -= 64)
        block(p);
    std::memcpy(buffer_.data(), p, left);
    buffered_ = left;
}

// Ends the message and may be called once per object: the padding passes through update and
// changes the state, which is not reset.
std::array<std::uint8_t, 32> Sha256::finish()
{
    // A one bit, zeros up to 56 bytes of the last block, the bit length.
    const std::uint64_t bits = length_ * 8;
    // 72 bytes cover the longest padding: with 56 bytes buffered it takes 1 + 63 + 8.
    std::array<char, 72> pad{};
    pad[0] = static_cast<char>(0x80);
    // Chosen so that the padding ends exactly at a block boundary. After "abc" 3 bytes are
    // buffered, giving 52 zeros, and 3 + 1 + 52 + 8 = 64. With 60 buffered the length no longer
    // fits, so 59 zeros reach into a second block: 60 + 1 + 59 + 8 = 128.
    const std::size_t zeros = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_) - 1;
    for (int i = 0; i < 8; ++i)
        pad[1 + zeros + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    // The bit length was computed before this call because update adds the padding to length_ too.
    update(std::string_view(pad.data(), 1 + zeros + 8));
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    return out;
}

std::string sha256_hex(std::string_view data)
{
    Sha256 hash;
    hash.update(data);
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : hash.finish()) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Pads the nanoseconds to nine digits, so 5 s and 42 ns become "5.000000042". Without the zeros it
// would read "5.42", a different fraction, which parse_time refuses. The min keeps the unsigned
// subtraction from wrapping.
std::string format_time(FileTime time)
{
    std::string ns = std::to_string(time.nanoseconds);
    return std::to_string(time.seconds) + "." + std::string(9 - std::min<std::size_t>(9, ns.size()), '0') + ns;
}

std::optional<FileTime> parse_time(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != 9)
        return std::nullopt;
    FileTime time;
    if (!parse_number(text.substr(0, dot), time.seconds) || !parse_number(text.substr(dot + 1), time.nanoseconds))
        return std::nullopt;
    return time;
}

std::optional<FileTime> modification_time(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return time_of(st);
}

// Starts from the folder's own time, since newest_below looks only at what is inside; an empty
// folder thus still has a time. newest_below closes fd whether it succeeds or not.
std::optional<FileTime> newest_modification_time(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    FileTime newest = time_of(st);
    if (!newest_below(fd, newest))
        return std::nullopt;
    return newest;
}

std::string stamp_path(const std::string& catalogue)
{
    return catalogue + ".stamp";
}

// Gives nothing when a text value could break the lines. An empty value is written as its key
// alone, and rebuild-failed appears only when it is set.
std::optional<std::string> stamp_text(const Stamp& stamp)
{
    for (const std::string* value : {&stamp.version, &stamp.policy, &stamp.sha256, &stamp.rebuild_failed})
        if (has_control_character(*value))
            return std::nullopt;
    auto line = [](const std::string& key, const std::string& value) {
        return value.empty() ? key + "\n" : key + " " + value + "\n";
    };
    std::string text = line("version", stamp.version) + line("policy", stamp.policy) +
                       line("newest-mtime", format_time(stamp.newest_input)) +
                       line("size", std::to_string(stamp.size)) + line("sha256", stamp.sha256);
    if (!stamp.rebuild_failed.empty())
        text += line("rebuild-failed", stamp.rebuild_failed);
    return text;
}

// Unknown keys are skipped and absent ones keep the defaults of Stamp, while a malformed time,
// size or digest rejects the whole stamp. If a key occurs twice, the later line wins.
std::optional<Stamp> parse_stamp(std::string_view text)
{
    Stamp stamp;
    while (!text.empty()) {
        // Without a final newline find returns npos, and the min turns that into the rest of the
        // text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Only the first space separates key and value, so a policy path that contains spaces is
        // kept whole.
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "version") {
            stamp.version = value;
        } else if (key == "policy") {
            stamp.policy = value;
        } else if (key == "newest-mtime") {
            const auto time = parse_time(value);
            if (!time)
                return std::nullopt;
            stamp.newest_input = *time;
        } else if (key == "size") {
            if (!parse_number(value, stamp.size))
                return std::nullopt;
        } else if (key == "sha256") {
            if (!is_sha256_hex(value))
                return std::nullopt;
            stamp.sha256 = value;
        } else if (key == "rebuild-failed") {
            stamp.rebuild_failed = value;
        }
    }
    return stamp;
}

std::optional<Stamp> read_stamp(const std::string& catalogue)
{
    const auto text = generator::read_whole_file(stamp_path(catalogue));
    if (!text)
        return std::nullopt;
    return parse_stamp(*text);
}

namespace {

// The policy is read through a link to it, so the file's own time counts.
std::optional<FileTime> policy_time(const std::string& policy)
{
    struct stat st {};
    if (policy.empty() || ::stat(policy.c_str(), &st) != 0)
        return std::nullopt;
    return time_of(st);
}

}  // namespace

// Keeps the policy's path with its time, so that write_stamp can tell whether the time belongs to
// the policy that was really checked.
StampInputs stamp_inputs(const std::string& include_dir, const std::string& policy)
{
    return StampInputs{newest_modification_time(include_dir), policy, policy_time(policy)};
}

bool write_stamp(const std::string& catalogue, const std::string& version, const std::string& checked_policy,
                 const StampInputs& inputs, std::string& error)
{
    const std::string path = stamp_path(catalogue);
    // Every failure goes through here and removes the stamp, because an older one left in place
    // would describe a catalogue that may have been replaced since.
    auto fail = [&](const std::string& why) {
        error = why;
        ::unlink(path.c_str());
        return false;
    };
    if (!inputs.headers)
        return fail("the modification times below the interface folder could not be read; " + path +
                    " not written");
    Stamp stamp;
    stamp.version = version;
    stamp.policy = checked_policy;
    stamp.newest_input = *inputs.headers;
    // A policy whose time cannot be read (gone since the check) adds none:
    // one there at the next start is newer than the stamp.
    const auto time = checked_policy == inputs.policy ? inputs.policy_time : policy_time(checked_policy);
    // The stamp holds one time for all inputs, so the policy's counts only when it is later than
    // that of the headers.
    if (!checked_policy.empty() && time)
        stamp.newest_input = std::max(stamp.newest_input, *time);
    // Read back from the disk, so size and digest describe the stored bytes. The caller must keep
    // other writers away meanwhile; main does so with its folder lock.
    const auto content = generator::read_whole_file(catalogue);
    if (!content)
        return fail(generator::file_message(catalogue, "cannot be read back") + "; " + path + " not written");
    stamp.size = content->size();
    stamp.sha256 = sha256_hex(*content);
    const auto text = stamp_text(stamp);
    if (!text)
        return fail(generator::file_message(checked_policy, "the name holds a control character") + "; " + path +
                    " not written");
    // fail gets error itself as its reason and assigns it to itself, which leaves a std::string
    // unchanged.
    if (!generator::replace_file(path, *text, error))
        return fail(error);
    return true;
}

// Gives an empty text when there is nothing to say, which includes a missing catalogue and a stamp
// that cannot be read or parsed.
std::string start_sentence(const std::string& catalogue)
{
    struct stat st {};
    if (::stat(catalogue.c_str(), &st) != 0)
        return "";
    const auto stamp = read_stamp(catalogue);
    if (!stamp)
        return "";
    // Tested before the policy, so a failed rebuild is reported even when the old catalogue was
    // also unchecked.
    if (!stamp->rebuild_failed.empty())
        return "The interface catalogue could not be rebuilt (" + stamp->rebuild_failed + "); the old one is used.";
    if (stamp->policy.empty())
        return kUnchecked;
    return "";
}

}  // namespace catalogue
