#include "policy/store.h"

#include "policy/file.h"
#include "policy/installed.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace policy {

std::string installed_store(const std::string& selinux_dir, const std::string& store_root)
{
    std::string why;
    const std::string type = installed_policy_type(selinux_dir, why);
    if (type.empty())
        return {};
    const fs::path modules = fs::path(store_root) / type / "active" / "modules";
    std::error_code ec;
    return fs::is_directory(modules, ec) ? modules.string() : std::string();
}

namespace {

// One bzip2 stream of `in` from `at` into `out`; `at` ends after it.
bool decompress_stream(const std::string& in, std::size_t& at, std::string& out, std::size_t limit,
                       std::string& error)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        error = "out of memory";
        return false;
    }
    stream.next_in = const_cast<char*>(in.data() + at);
    stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size() - at, 1u << 30));
    int status = BZ_OK;
    while (status == BZ_OK) {
        if (out.size() >= limit) {
            error = "decompresses to more than " + std::to_string(limit >> 20) + " MiB";
            break;
        }
        const std::size_t have = out.size();
        out.resize(std::min(limit, std::max<std::size_t>(have * 2, have + (1u << 20))));
        stream.next_out = out.data() + have;
        stream.avail_out = static_cast<unsigned>(out.size() - have);
        status = BZ2_bzDecompress(&stream);
        out.resize(out.size() - stream.avail_out);
        if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            error = "the compressed data ends early";
            status = BZ_UNEXPECTED_EOF;
        }
    }
    const std::size_t used = static_cast<std::size_t>(stream.next_in - in.data()) - at;
    BZ2_bzDecompressEnd(&stream);
    at += used;
    if (status == BZ_STREAM_END)
        return true;
    if (error.empty())
        error = "damaged compressed data (libbz2 error " + std::to_string(status) + ")";
    return false;
}

// Every "(typeattribute NAME)" of a CIL text, as the declaration is written.
void scan_attributes(const std::string& text, std::set<std::string>& attributes)
{
    constexpr std::string_view kDeclaration = "(typeattribute ";
    for (std::size_t at = text.find(kDeclaration); at != std::string::npos; at = text.find(kDeclaration, at + 1)) {
        const std::size_t from = at + kDeclaration.size();
        const std::size_t close = text.find(')', from);
        if (close != std::string::npos && close > from && text.find_first_of(" (\n", from) >= close)
            attributes.insert(text.substr(from, close - from));
    }
}

// MODULES/PRIORITY/NAME/cil of every enabled module, largest first.
std::vector<std::string> module_files(const std::string& modules)
{
    std::set<std::string> disabled;
    std::vector<std::pair<std::uintmax_t, std::string>> files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(modules) / "disabled", ec), end; !ec && it != end; it.increment(ec))
        disabled.insert(it->path().filename().string());
    for (fs::directory_iterator p(modules, ec), end; !ec && p != end; p.increment(ec)) {
        std::error_code dir_ec;
        if (p->path().filename() == "disabled" || !p->is_directory(dir_ec))
            continue;
        for (fs::directory_iterator m(p->path(), dir_ec), mend; !dir_ec && m != mend; m.increment(dir_ec)) {
            const fs::path cil = m->path() / "cil";
            std::error_code file_ec;
            if (!disabled.count(m->path().filename().string()) && fs::is_regular_file(cil, file_ec))
                files.emplace_back(fs::file_size(cil, file_ec), cil.string());
        }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> out;
    for (auto& f : files)
        out.push_back(std::move(f.second));
    return out;
}

}  // namespace

bool decompress_cil(const std::string& bytes, std::string& text, std::string& error, std::size_t limit)
{
    text.clear();
    if (!bytes.starts_with("BZh")) {
        text = bytes;  // CIL kept as it is
        return true;
    }
    // Streams written one after another decompress one after another, as
    // bzip2 -d does; what follows the last is ignored.
    std::size_t at = 0;
    do {
        if (!decompress_stream(bytes, at, text, limit, error))
            return false;
    } while (at < bytes.size() && std::string_view(bytes).substr(at).starts_with("BZh"));
    return true;
}

bool read_store_attributes(const std::string& modules, std::set<std::string>& attributes, std::string& error)
{
    const std::vector<std::string> files = module_files(modules);
    if (files.empty()) {
        error = "no module in the policy store " + modules;
        return false;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string first_error;
    std::set<std::string> found;
    const auto work = [&] {
        std::set<std::string> mine;
        for (std::size_t i; (i = next++) < files.size();) {
            std::vector<char> raw;
            std::string text, why;
            if (!read_regular_file(files[i], raw, why) ||
                !decompress_cil(std::string(raw.begin(), raw.end()), text, why)) {
                const std::lock_guard lock(mutex);
                if (first_error.empty())
                    first_error = files[i] + ": " + why;
                next = files.size();
                return;
            }
            scan_attributes(text, mine);
        }
        const std::lock_guard lock(mutex);
        found.merge(mine);
    };
    const std::size_t workers =
        std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    if (!first_error.empty()) {
        error = "cannot read the module " + first_error;
        return false;
    }
    attributes.merge(found);
    return true;
}

}  // namespace policy
