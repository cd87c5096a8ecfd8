#include "policy/store.h"

#include "policy/file.h"
#include "policy/installed.h"

#include <bzlib.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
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

// Memory for the large buffers of the store's reading (module texts,
// libbz2's state) straight from the system and back to it when freed, so
// that it never stays with the heaps of the threads that read.
template <class T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept
    {
        return true;
    }
};

using Text = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

// libbz2's state (the same few megabytes for every stream of a thread)
// is kept by the thread for its next stream, and given back when the
// thread ends.
class StatePages {
public:
    ~StatePages()
    {
        for (const auto& [p, bytes] : kept_)
            ::munmap(p, bytes);
    }
    void* take(std::size_t bytes)
    {
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->second == bytes) {
                void* p = it->first;
                kept_.erase(it);
                return p;
            }
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    void give(void* p, std::size_t bytes)
    {
        if (kept_.size() < 8)
            kept_.emplace_back(p, bytes);
        else
            ::munmap(p, bytes);
    }

private:
    std::vector<std::pair<void*, std::size_t>> kept_;
};
thread_local StatePages state_pages;

void* bz_allocate(void*, int items, int size)
{
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size) + 16;
    void* p = state_pages.take(bytes);
    if (!p)
        return nullptr;
    *static_cast<std::size_t*>(p) = bytes;
    return static_cast<char*>(p) + 16;
}

void bz_free(void*, void* p)
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    state_pages.give(base, *reinterpret_cast<std::size_t*>(base));
}

// One bzip2 stream of `in` from `at` into `out`; `at` ends after it.
template <class String>
bool decompress_stream(std::string_view in, std::size_t& at, String& out, std::size_t limit, std::string& error)
{
    bz_stream stream{};
    stream.bzalloc = bz_allocate;
    stream.bzfree = bz_free;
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
        // Into the room reserved, else twice as much.
        const std::size_t have = out.size();
        const std::size_t room = out.capacity() > have + 4096 ? out.capacity() : std::max<std::size_t>(have * 2, 1u << 16);
        out.resize(std::min(limit, room));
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
void scan_attributes(std::string_view text, std::set<std::string>& attributes)
{
    constexpr std::string_view kDeclaration = "(typeattribute ";
    for (std::size_t at = text.find(kDeclaration); at != std::string_view::npos; at = text.find(kDeclaration, at + 1)) {
        const std::size_t from = at + kDeclaration.size();
        const std::size_t close = text.find(')', from);
        if (close != std::string_view::npos && close > from && text.find_first_of(" (\n", from) >= close)
            attributes.insert(std::string(text.substr(from, close - from)));
    }
}

// One CIL statement read from its "(": words, quoted names (without their
// quotes) and nested lists; nothing when it is not closed within `limit`
// bytes or nests deeper than a rule does.
struct Node {
    std::string word;  // empty for a list
    std::vector<Node> list;
    bool is_list() const { return word.empty(); }
};

bool read_node(std::string_view text, std::size_t& at, Node& node, int depth)
{
    if (depth > 4)
        return false;
    ++at;  // "("
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (c == ')') {
            ++at;
            return true;
        } else if (c == '(') {
            node.list.emplace_back();
            if (!read_node(text, at, node.list.back(), depth + 1))
                return false;
        } else if (c == '"') {
            const std::size_t close = text.find('"', at + 1);
            if (close == std::string_view::npos)
                return false;
            node.list.push_back({std::string(text.substr(at, close + 1 - at)), {}});
            at = close + 1;
        } else {
            const std::size_t end = text.find_first_of(" \t\n\r()\"", at);
            if (end == std::string_view::npos)
                return false;
            node.list.push_back({std::string(text.substr(at, end - at)), {}});
            at = end;
        }
    }
    return false;
}

bool is_word(const Node& n) { return !n.is_list() && n.word[0] != '"'; }

// (allow SOURCE self (CLASS (PERM ...)))
void take_self_rule(const Node& n, StoreModules& into)
{
    if (n.list.size() != 4 || !is_word(n.list[1]) || n.list[2].word != "self" || !n.list[3].is_list())
        return;
    const Node& classperms = n.list[3];
    if (classperms.list.size() != 2 || !is_word(classperms.list[0]) || !classperms.list[1].is_list())
        return;
    StoreModules::SelfRule rule{n.list[1].word, classperms.list[0].word, {}};
    for (const Node& perm : classperms.list[1].list)
        if (is_word(perm))
            rule.perms.push_back(perm.word);
    into.self_rules.push_back(std::move(rule));
}

// (typetransition SOURCE TARGET CLASS ["NAME"] RESULT), typechange, typemember
void take_type_rule(const Node& n, StoreModules& into)
{
    const std::size_t size = n.list.size();
    if (size != 5 && size != 6)
        return;
    for (std::size_t i = 1; i < size; ++i)
        if (n.list[i].is_list() || (i != 4 && !is_word(n.list[i])) || (i == 4 && size == 5 && !is_word(n.list[i])))
            return;
    std::string name;
    if (size == 6) {
        const std::string& quoted = n.list[4].word;
        if (quoted.size() < 2 || quoted.front() != '"' || n.list[0].word != "typetransition")
            return;
        name = quoted.substr(1, quoted.size() - 2);
    }
    into.type_rules.push_back({n.list[0].word, n.list[1].word, n.list[2].word, n.list[3].word, name,
                               n.list[size - 1].word});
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

void scan_cil(std::string_view text, StoreModules& into)
{
    scan_attributes(text, into.attributes);
    for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
        const std::string_view head = text.substr(at + 1, 16);
        const bool allow = head.starts_with("allow ");
        if (!allow && !head.starts_with("typetransition ") && !head.starts_with("typechange ") &&
            !head.starts_with("typemember "))
            continue;
        // "(allow NAME self " before the whole statement is read: most allow
        // rules are not self rules.
        if (allow) {
            const std::size_t name_end = text.find(' ', at + 7);
            if (name_end == std::string_view::npos || text.compare(name_end, 6, " self ") != 0)
                continue;
        }
        std::size_t end = at;
        Node node;
        if (!read_node(text, end, node, 0) || node.list.empty())
            continue;
        if (allow)
            take_self_rule(node, into);
        else
            take_type_rule(node, into);
    }
}

namespace {

// bzip2 data, bit by bit (most significant bit first in each byte).
std::uint64_t bits_at(std::string_view s, std::size_t at, unsigned count)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++at)
        v = v << 1 | (static_cast<unsigned char>(s[at / 8]) >> (7 - at % 8) & 1u);
    return v;
}

class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(std::uint64_t v, unsigned count)
    {
        while (count--)
            bit(static_cast<unsigned>(v >> count & 1u));
    }
    void copy(std::string_view s, std::size_t from, std::size_t to)
    {
        for (; from < to && from % 8; ++from)
            bit(static_cast<unsigned>(bits_at(s, from, 1)));
        if (used_ == 0) {  // byte-aligned on both sides
            const std::size_t whole = (to - from) / 8;
            out_.append(s.substr(from / 8, whole));
            from += whole * 8;
        } else {
            for (; from + 8 <= to; from += 8)
                put(static_cast<unsigned char>(s[from / 8]), 8);
        }
        for (; from < to; ++from)
            bit(static_cast<unsigned>(bits_at(s, from, 1)));
    }
    void flush()
    {
        while (used_)
            bit(0);
    }

private:
    void bit(unsigned b)
    {
        current_ = static_cast<unsigned char>(current_ << 1 | b);
        if (++used_ == 8) {
            out_ += static_cast<char>(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    std::string& out_;
    unsigned char current_ = 0;
    unsigned used_ = 0;
};

constexpr std::uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
constexpr std::size_t kStreamsAtOnce = 6;

// A stream of several blocks, decompressed a block per thread: each block
// made a stream of its own (the header, the block's bits, the end marker
// with the block's CRC as the stream's). False, with nothing said, when the
// stream is not laid out so (a single block, another stream after it, a
// magic number that the compressed data happens to hold): then it is
// decompressed as it is.
template <class String>
bool decompress_blocks(std::string_view s, String& out, std::size_t limit)
{
    std::vector<std::size_t> blocks;
    std::size_t end = 0;
    const std::uint64_t mask = (std::uint64_t{1} << 48) - 1;
    std::uint64_t window = 0;
    const std::size_t bits = s.size() * 8;
    for (std::size_t i = 32; i < bits && !end; ++i) {
        window = (window << 1 | (static_cast<unsigned char>(s[i / 8]) >> (7 - i % 8) & 1u)) & mask;
        if (i < 32 + 47)
            continue;
        if (window == kBlockMagic)
            blocks.push_back(i - 47);
        else if (window == kEndMagic)
            end = i - 47;
    }
    // The end marker, its CRC and at most seven bits of padding end the data.
    if (blocks.size() < 2 || blocks[0] != 32 || !end || (end + 48 + 32 + 7) / 8 != s.size())
        return false;
    std::vector<Text> parts(blocks.size());
    std::vector<char> ok(blocks.size(), 0);
    std::uint32_t combined = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto crc = static_cast<std::uint32_t>(bits_at(s, blocks[k] + 48, 32));
        combined = (combined << 1 | combined >> 31) ^ crc;
    }
    if (combined != bits_at(s, end + 48, 32))
        return false;
    const auto work = [&](std::size_t k) {
        std::string piece(s.substr(0, 4));
        piece.reserve(s.size() / blocks.size() + 64);
        BitWriter w(piece);
        w.copy(s, blocks[k], k + 1 < blocks.size() ? blocks[k + 1] : end);
        w.put(kEndMagic, 48);
        w.put(bits_at(s, blocks[k] + 48, 32), 32);
        w.flush();
        std::size_t at = 0;
        std::string error;
        ok[k] = decompress_stream(piece, at, parts[k], limit, error) && at == piece.size();
    };
    // A few at once: each holds libbz2's state of some megabytes.
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t k; (k = next++) < blocks.size();)
            work(k);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min<std::size_t>(blocks.size(), kStreamsAtOnce); ++t)
        threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads)
        t.join();
    std::size_t size = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (!ok[k])
            return false;
        size += parts[k].size();
    }
    if (size > limit)
        return false;
    out.reserve(size);
    for (Text& part : parts) {
        out += part;
        Text().swap(part);
    }
    return true;
}

template <class String>
bool decompress_into(std::string_view bytes, String& text, std::string& error, std::size_t limit)
{
    text.clear();
    if (!bytes.starts_with("BZh")) {
        text.assign(bytes.data(), bytes.size());  // CIL kept as it is
        return true;
    }
    // Large modules (the base module) decompress a block per thread.
    if (bytes.size() > (std::size_t{1} << 17) && decompress_blocks(bytes, text, limit))
        return true;
    text.clear();
    // CIL compresses to about a twentieth: room for it at once.
    text.reserve(std::min(limit, bytes.size() * 32));
    // Streams written one after another decompress one after another, as
    // bzip2 -d does; what follows the last is ignored.
    std::size_t at = 0;
    do {
        if (!decompress_stream(bytes, at, text, limit, error))
            return false;
    } while (at < bytes.size() && bytes.substr(at).starts_with("BZh"));
    return true;
}

}  // namespace

bool decompress_in_blocks(std::string_view bytes, std::string& text, std::size_t limit)
{
    text.clear();
    return bytes.starts_with("BZh") && decompress_blocks(bytes, text, limit);
}

bool decompress_cil(std::string_view bytes, std::string& text, std::string& error, std::size_t limit)
{
    return decompress_into(bytes, text, error, limit);
}

bool read_store(const std::string& modules, StoreModules& store, std::string& error, const std::atomic<bool>* stop)
{
    // A few threads, each with a module's text and libbz2's state of some
    // megabytes (the base module, the largest, decompresses a few blocks at
    // once besides).
    const std::vector<std::string> files = module_files(modules);
    if (files.empty()) {
        error = "no module in the policy store " + modules;
        return false;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string first_error;
    StoreModules found;
    const auto work = [&] {
        StoreModules mine;
        for (std::size_t i; (i = next++) < files.size();) {
            if (stop && *stop) {
                const std::lock_guard lock(mutex);
                if (first_error.empty())
                    first_error = "stopped";
                next = files.size();
                return;
            }
            std::vector<char> raw;
            Text text;
            std::string why;
            if (!read_regular_file(files[i], raw, why) ||
                !decompress_into(std::string_view(raw.data(), raw.size()), text, why, std::size_t{1} << 30)) {
                const std::lock_guard lock(mutex);
                if (first_error.empty())
                    first_error = files[i] + ": " + why;
                next = files.size();
                return;
            }
            scan_cil(std::string_view(text.data(), text.size()), mine);
            Text().swap(text);
        }
        const std::lock_guard lock(mutex);
        found.attributes.merge(mine.attributes);
        std::move(mine.self_rules.begin(), mine.self_rules.end(), std::back_inserter(found.self_rules));
        std::move(mine.type_rules.begin(), mine.type_rules.end(), std::back_inserter(found.type_rules));
    };
    const std::size_t workers =
        std::min<std::size_t>({files.size(), kStreamsAtOnce, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    if (first_error == "stopped") {
        error = first_error;
        return false;
    }
    if (!first_error.empty()) {
        error = "cannot read the module " + first_error;
        return false;
    }
    // Only what names an attribute, in an order that does not depend on the threads.
    const auto attribute = [&](const std::string& name) { return found.attributes.count(name) != 0; };
    std::erase_if(found.self_rules, [&](const auto& r) { return !attribute(r.source); });
    std::erase_if(found.type_rules, [&](const auto& r) { return !attribute(r.source) && !attribute(r.target); });
    const auto self_key = [](const StoreModules::SelfRule& r) { return std::tie(r.source, r.objclass, r.perms); };
    const auto type_key = [](const StoreModules::TypeRule& r) {
        return std::tie(r.keyword, r.source, r.target, r.objclass, r.name, r.result);
    };
    std::sort(found.self_rules.begin(), found.self_rules.end(),
              [&](const auto& a, const auto& b) { return self_key(a) < self_key(b); });
    std::sort(found.type_rules.begin(), found.type_rules.end(),
              [&](const auto& a, const auto& b) { return type_key(a) < type_key(b); });
    store.attributes.merge(found.attributes);
    store.self_rules = std::move(found.self_rules);
    store.type_rules = std::move(found.type_rules);
    // The texts were large and are gone: their memory goes back.
    malloc_trim(0);
    return true;
}

bool read_store_attributes(const std::string& modules, std::set<std::string>& attributes, std::string& error)
{
    StoreModules store;
    if (!read_store(modules, store, error))
        return false;
    attributes.merge(store.attributes);
    return true;
}

}  // namespace policy
