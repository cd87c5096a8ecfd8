// The attributes that the enabled modules of a policy store declare, read
// from their CIL with libbz2.
#include "policy/store.h"

#include "tests/common/test_files.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// Packs a text as one bzip2 stream. The buffer has room for the text, one percent more and 1024
// bytes, which is above the worst case libbz2 allows for, so even text that grows when packed
// fits. A failed call is recorded but does not stop the test.
std::string compressed(const std::string& text, int block_size = 9)
{
    std::string out(text.size() + text.size() / 100 + 1024, '\0');
    // Goes in as the room available and comes back as the bytes written, which is why the buffer
    // is cut to it afterwards.
    unsigned size = static_cast<unsigned>(out.size());
    // The cast is needed because the C interface takes a non-const source pointer, though it does
    // not write through it.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size()), block_size, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// Checks which declarations count. The expected set lacks gone_attr, whose module has a marker
// under disabled, and also the names written after two blanks or with parentheses in them. A
// module folder without a cil file is passed over without an error.
TEST(Store, AttributesOfTheEnabledModules)
{
    TempDir store;
    // The disabled folder is made here too, as the marker file for the module gone is written into
    // it further down.
    for (const char* m : {"100/base", "400/mine", "100/gone", "disabled", "200/nocil"})
        fs::create_directories(store.file(m));
    // The base module compressed, as the store keeps it by default; a
    // module of the local priority as plain text.
    write_file(store.file("100/base/cil"),
               compressed("(typeattribute domain)\n(typeattributeset domain (a_t))\n(type a_t)\n"
                          "(typeattribute cil_gen_require)\n(typeattribute  spaced)\n(typeattribute odd(name))\n"));
    write_file(store.file("400/mine/cil"), "(typeattribute mine_attr)(typeattribute other_attr)\n");
    write_file(store.file("100/gone/cil"), compressed("(typeattribute gone_attr)\n"));
    write_file(store.file("disabled/gone"), "");
    std::set<std::string> attributes;
    std::string error;
    ASSERT_TRUE(policy::read_store_attributes(store.path(), attributes, error)) << error;
    EXPECT_EQ(attributes, (std::set<std::string>{"cil_gen_require", "domain", "mine_attr", "other_attr"}));
}

// Reads 300 modules of 50 attributes, 15000 names in total, with the odd-numbered modules
// compressed and the even ones plain. A name lost or mangled while modules are read side by side
// would show as a difference from the set collected here.
TEST(Store, ManyModulesReadAtOnceGiveWhatOneAtATimeGives)
{
    TempDir store;
    std::set<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string dir = store.file("100/m" + std::to_string(i));
        fs::create_directories(dir);
        std::string text;
        for (int k = 0; k < 50; ++k) {
            // The underscore keeps the names apart: module 1 with attribute 23 gives a1_23 and
            // module 12 with attribute 3 gives a12_3, where plain joining would give a123 for
            // both.
            const std::string name = "a" + std::to_string(i) + "_" + std::to_string(k);
            text += "(typeattribute " + name + ")\n(allow " + name + " self (file (read)))\n";
            expected.insert(name);
        }
        write_file(dir + "/cil", i % 2 ? compressed(text) : text);
    }
    std::set<std::string> attributes;
    std::string error;
    ASSERT_TRUE(policy::read_store_attributes(store.path(), attributes, error)) << error;
    EXPECT_EQ(attributes, expected);
}

// Rules count when they name a declared attribute, and the declaration may be in another module:
// the local module's rule on domain is kept though only the base module declares domain. Rules
// nested in optional and booleanif blocks are found as well. The unclosed statement that ends
// either module is dropped without failing the read.
TEST(Store, SelfAndTypeRulesOfAttributes)
{
    TempDir store;
    fs::create_directories(store.file("100/base"));
    fs::create_directories(store.file("400/local"));
    write_file(store.file("100/base/cil"),
               compressed("(typeattribute file_type)\n(typeattribute domain)\n"
                          "(allow file_type self (filesystem (associate)))\n"
                          "(allow a_t self (file (read)))\n"  // a type: left out
                          "(optional base_optional_1\n"
                          "  (booleanif (b1)\n    (true\n      (allow domain self (process (fork  sigchld)))))\n"
                          "  (typetransition domain tmp_t file \"x y\" tmp_x_t)\n"
                          "  (typetransition init_t domain process other_t))\n"
                          "(typechange a_t b_t file c_t)\n"  // no attribute: left out
                          "(typemember a_t file_type dir c_t)\n"
                          "(allow domain self cp_name)\n"  // a named permission set: not read
                          "(allow domain self (dir (search))\n"));  // never closed
    write_file(store.file("400/local/cil"), "(allow domain self (capability (chown)))\n(typetransition domain\n");
    policy::StoreModules modules;
    std::string error;
    ASSERT_TRUE(policy::read_store(store.path(), modules, error)) << error;
    std::vector<std::string> self;
    // Rules are flattened to text so that a mismatch prints readably. The expected order is
    // sorted, not that of the modules: domain comes before file_type although the base module
    // names file_type first.
    for (const auto& r : modules.self_rules) {
        std::string line = r.source + " " + r.objclass;
        for (const std::string& p : r.perms)
            line += " " + p;
        self.push_back(line);
    }
    EXPECT_EQ(self, (std::vector<std::string>{"domain capability chown", "domain process fork sigchld",
                                              "file_type filesystem associate"}));
    // The brackets make an absent file name visible as [], and show that the quoted name with a
    // blank in it arrives as one name without its quotes.
    std::vector<std::string> types;
    for (const auto& r : modules.type_rules)
        types.push_back(r.keyword + " " + r.source + " " + r.target + " " + r.objclass + " [" + r.name + "] " +
                        r.result);
    EXPECT_EQ(types, (std::vector<std::string>{"typemember a_t file_type dir [] c_t",
                                               "typetransition domain tmp_t file [x y] tmp_x_t",
                                               "typetransition init_t domain process [] other_t"}));
}

// Covers input that is not one intact stream: two streams back to back, plain text, a stream cut
// short, a damaged one and one that unpacks to too much.
TEST(Store, ConcatenatedAndDamagedStreams)
{
    std::string text, error;
    ASSERT_TRUE(policy::decompress_cil(compressed("(a)\n") + compressed("(b)\n"), text, error)) << error;
    EXPECT_EQ(text, "(a)\n(b)\n");
    // Text without a bzip2 header is passed through unchanged. It replaces what the previous call
    // left in text instead of being added to it.
    ASSERT_TRUE(policy::decompress_cil("(plain)\n", text, error));
    EXPECT_EQ(text, "(plain)\n");
    // Cut short, or damaged in the middle.
    const std::string whole = compressed(std::string(100000, 'x') + "(typeattribute t)\n");
    EXPECT_FALSE(policy::decompress_cil(whole.substr(0, whole.size() / 2), text, error));
    EXPECT_NE(error.find("ends early"), std::string::npos) << error;
    std::string damaged = whole;
    // XOR with a nonzero mask is sure to change the byte, whatever its value was.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    // Emptied so that the check below sees this call's message and not the one from the truncated
    // stream.
    error.clear();
    EXPECT_FALSE(policy::decompress_cil(damaged, text, error));
    EXPECT_FALSE(error.empty());
    // More than the limit.
    error.clear();
    // Three MiB of one letter pack into very little, so the limit of 1 << 20 bytes has to be
    // applied to the unpacked text. The size of the input would give no hint.
    EXPECT_FALSE(policy::decompress_cil(compressed(std::string(3 << 20, 'y')), text, error, 1 << 20));
    EXPECT_NE(error.find("more than 1 MiB"), std::string::npos) << error;
}

// A module of many blocks, as the base module is, decompresses a block per
// thread: the same text; damage anywhere is still found.
TEST(Store, AStreamOfManyBlocks)
{
    std::string text;
    // A fixed seed gives the same text in each run, and unsigned arithmetic wraps without
    // undefined behaviour. The changing numbers keep the text from packing down to almost nothing.
    std::uint32_t seed = 7;
    while (text.size() < (3u << 20)) {
        seed = seed * 1103515245u + 12345u;
        text += "(allow t" + std::to_string(seed % 100000) + "_t self (file (read)))\n";
        if (seed % 7 == 0)
            text += "(typeattribute a" + std::to_string(seed % 977) + ")\n";
    }
    // The level sets the block size in units of 100000 bytes, so the 3 MiB of text make more than
    // thirty blocks at level 1 and four at level 9.
    for (int block_size : {1, 9}) {
        SCOPED_TRACE(block_size);
        const std::string packed = compressed(text, block_size);
        ASSERT_GT(packed.size(), 1u << 17);
        std::string out, error;
        ASSERT_TRUE(policy::decompress_cil(packed, out, error)) << error;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a
        // mismatch.
        EXPECT_TRUE(out == text);
        // Called directly as well, so that the block-wise route is tested whichever way
        // decompress_cil took above.
        ASSERT_TRUE(policy::decompress_in_blocks(packed, out));
        EXPECT_TRUE(out == text);
        // One block alone is no stream of several.
        EXPECT_FALSE(policy::decompress_in_blocks(compressed("(typeattribute x)\n"), out));
        std::string damaged = packed;
        // Flips a single bit a third of the way in, among the packed blocks, where the checksums
        // that bzip2 stores have to reveal it.
        damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 0x10);
        EXPECT_FALSE(policy::decompress_cil(damaged, out, error));
        // Cut at a block's end: no end marker, not the whole text.
        EXPECT_FALSE(policy::decompress_cil(packed.substr(0, packed.size() - 6), out, error));
    }
}

// The flag is set before the call, so the outcome does not depend on timing. A stopped read counts
// as a failure with its own message, and leaves no attributes behind.
TEST(Store, AReadingThatIsStoppedSaysSo)
{
    TempDir store;
    fs::create_directories(store.file("100/base"));
    write_file(store.file("100/base/cil"), "(typeattribute domain)\n");
    const std::atomic<bool> stop{true};
    policy::StoreModules modules;
    std::string error;
    EXPECT_FALSE(policy::read_store(store.path(), modules, error, &stop));
    EXPECT_EQ(error, "stopped");
    EXPECT_TRUE(modules.attributes.empty());
}

// One set is handed to all the failing reads in turn, so the last check shows that none of them
// left names in it.
TEST(Store, WhatCannotBeReadIsSaid)
{
    TempDir store;
    std::set<std::string> attributes;
    std::string error;
    // A store folder that exists but holds no module is an error, not an empty success.
    EXPECT_FALSE(policy::read_store_attributes(store.path(), attributes, error));
    EXPECT_EQ(error, "no module in the policy store " + store.path());
    EXPECT_FALSE(policy::read_store_attributes(store.file("missing"), attributes, error));

    fs::create_directories(store.file("100/base"));
    // The text begins like a bzip2 header, so it is treated as a compressed module that fails to
    // unpack and not as plain text.
    write_file(store.file("100/base/cil"), "BZh9 not really");
    EXPECT_FALSE(policy::read_store_attributes(store.path(), attributes, error));
    EXPECT_NE(error.find("cannot read the module " + store.file("100/base/cil") + ": "), std::string::npos) << error;

    // A FIFO at a module's name is not waited on.
    fs::remove(store.file("100/base/cil"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(store.file("100/base/cil").c_str(), 0600), 0);
    EXPECT_FALSE(policy::read_store_attributes(store.path(), attributes, error));
    EXPECT_TRUE(attributes.empty());
}

// The configuration names the policy type, and the answer is that type's module folder under the
// root, provided the folder exists. Before it is created the answer is empty.
TEST(Store, TheInstalledStoreIsTheConfiguredTypes)
{
    TempDir etc, root;
    write_file(etc.file("config"), "SELINUXTYPE=mine\n");
    EXPECT_EQ(policy::installed_store(etc.path(), root.path()), "");
    fs::create_directories(root.file("mine/active/modules"));
    EXPECT_EQ(policy::installed_store(etc.path(), root.path()), root.file("mine/active/modules"));
    // The type is read as for the binary policy: none named, no store.
    write_file(etc.file("config"), "SELINUX=disabled\n");
    // The folder exists this time, so the empty answer comes from the missing SELINUXTYPE line and
    // not from a missing folder.
    fs::create_directories(root.file("default/active/modules"));
    EXPECT_EQ(policy::installed_store(etc.path(), root.path()), "");
}

}  // namespace
