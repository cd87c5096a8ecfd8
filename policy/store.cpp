#include "policy/store.h"

#include "policy/file.h"
#include "policy/installed.h"

#include <bzlib.h>
#include <malloc.h>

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

// One bzip2 stream of `in` from `at` into `out`; `at` ends after it.
bool decompress_stream(std::string_view in, std::size_t& at, std::string& out, std::size_t limit,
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

// One CIL statement read from its "(": words, quoted names (without their
// quotes) and nested lists; nothing when it is not closed within `limit`
// bytes or nests deeper than a rule does.
struct Node {
    std::string word;  // empty for a list
    std::vector<Node> list;
    bool is_list() const { return word.empty(); }
};

bool read_node(const std::string& text, std::size_t& at, Node& node, int depth)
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
            if (close == std::string::npos)
                return false;
            node.list.push_back({text.substr(at, close + 1 - at), {}});
            at = close + 1;
        } else {
            const std::size_t end = text.find_first_of(" \t\n\r()\"", at);
            if (end == std::string::npos)
                return false;
            node.list.push_back({text.substr(at, end - at), {}});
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

void scan_cil(const std::string& text, StoreModules& into)
{
    scan_attributes(text, into.attributes);
    for (std::size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        const std::string_view head = std::string_view(text).substr(at + 1, 16);
        const bool allow = head.starts_with("allow ");
        if (!allow && !head.starts_with("typetransition ") && !head.starts_with("typechange ") &&
            !head.starts_with("typemember "))
            continue;
        // "(allow NAME self " before the whole statement is read: most allow
        // rules are not self rules.
        if (allow) {
            const std::size_t name_end = text.find(' ', at + 7);
            if (name_end == std::string::npos || text.compare(name_end, 6, " self ") != 0)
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

bool decompress_cil(std::string_view bytes, std::string& text, std::string& error, std::size_t limit)
{
    text.clear();
    if (!bytes.starts_with("BZh")) {
        text = bytes;  // CIL kept as it is
        return true;
    }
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

bool read_store(const std::string& modules, StoreModules& store, std::string& error)
{
    // A few threads: the base module, the largest, takes the longest
    // whatever the others do, and each thread holds a module's text.
    constexpr std::size_t kThreads = 4;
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
            std::vector<char> raw;
            std::string text, why;
            if (!read_regular_file(files[i], raw, why) ||
                !decompress_cil(std::string_view(raw.data(), raw.size()), text, why)) {
                const std::lock_guard lock(mutex);
                if (first_error.empty())
                    first_error = files[i] + ": " + why;
                next = files.size();
                return;
            }
            scan_cil(text, mine);
        }
        const std::lock_guard lock(mutex);
        found.attributes.merge(mine.attributes);
        std::move(mine.self_rules.begin(), mine.self_rules.end(), std::back_inserter(found.self_rules));
        std::move(mine.type_rules.begin(), mine.type_rules.end(), std::back_inserter(found.type_rules));
    };
    const std::size_t workers =
        std::min<std::size_t>({files.size(), kThreads, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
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
