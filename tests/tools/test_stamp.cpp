// The catalogue stamp: SHA-256 (against sha256sum), the stamp's lines, the
// times it records, its writing by quorlin-catalogue, and the dialog's
// start sentence read from it.
#include "tests/tools/helpers.h"
#include "tools/catalogue/stamp.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using catalogue::FileTime;
using catalogue::Stamp;
using toolstest::file_exists;
using toolstest::read_file;
using toolstest::TempDir;
using toolstest::write_file;

namespace {

// Compared as a whole both with the sentence for hand-written stamps and with the one for a stamp
// that the program wrote, so a change of wording must be made here too.
const std::string kUnchecked =
    "The interface catalogue is not checked against an installed policy: install selinux-policy-default and "
    "start quorlin again.";

// Sets the time of a link itself, not of its target. The ASSERT leaves only this helper when it
// fails: the failure is recorded, but the calling test goes on.
void set_time(const std::string& path, FileTime time)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{time.seconds, time.nanoseconds}, {time.seconds, time.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Bytes 0..255 over and over, `size` of them.
std::string bytes(std::size_t size)
{
    std::string data(size, '\0');
    // Since 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts the next
    // run by one: position 0 gives 0, position 1 gives 7, position 256 gives 1.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return data;
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(catalogue::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(catalogue::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message has 56 bytes. With the padding byte and the 8-byte length it needs 65, one more
    // than a block, so the padding spills into a second block.
    EXPECT_EQ(catalogue::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding makes up a whole block of its
    // own.
    EXPECT_EQ(catalogue::sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length around the block and padding edges, and a longer one, each
// against sha256sum; fed in pieces of several sizes, the digest is the same.
TEST(Sha256, AgreesWithSha256sumAtEveryEdge)
{
    TempDir tmp;
    std::vector<std::size_t> sizes;
    // The range covers 55 and 56, where the padding stops fitting into the last block, 63 to 65
    // around the block size, and the same edges one block later at 119, 120 and 127 to 129.
    for (std::size_t n = 0; n <= 130; ++n)
        sizes.push_back(n);
    sizes.insert(sizes.end(), {191, 192, 193, 1000, 4095, 4096, 100003});
    std::string script;
    // All the digests come from a single shell run. Each file adds one output line, in the order
    // of sizes, and cut drops the file name after the 64 digits.
    for (const std::size_t n : sizes) {
        write_file(tmp.file(std::to_string(n)), bytes(n));
        script += "sha256sum " + toolstest::quoted(tmp.file(std::to_string(n))) + " | cut -c1-64; ";
    }
    std::string out;
    ASSERT_EQ(toolstest::run_shell(script, &out), 0) << out;
    const std::vector<std::string> want = toolstest::lines_of(out);
    // Line i is taken as the digest of sizes[i] below, so a missing or additional line has to stop
    // the test.
    ASSERT_EQ(want.size(), sizes.size()) << out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        const std::string data = bytes(sizes[i]);
        EXPECT_EQ(catalogue::sha256_hex(data), want[i]);
        // Pieces of 64 fill a block exactly, while 1, 3, 63 and 65 leave a remainder that the hash
        // has to keep between updates.
        for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            catalogue::Sha256 hash;
            // substr shortens the last piece: 130 bytes in pieces of 63 are fed as 63, 63 and 4.
            // For size 0 the loop does not run, so finish alone must give the digest of empty
            // input.
            for (std::size_t at = 0; at < data.size(); at += piece)
                hash.update(std::string_view(data).substr(at, piece));
            std::string hex;
            // Writes each byte as two digits, the high half first: 0xba becomes "ba".
            for (const std::uint8_t b : hash.finish()) {
                hex += "0123456789abcdef"[b >> 4];
                hex += "0123456789abcdef"[b & 15];
            }
            EXPECT_EQ(hex, want[i]) << "in pieces of " << piece;
        }
    }
}

TEST(StampLines, RoundTripAndExactText)
{
    Stamp s;
    s.version = "2.12";
    s.policy = "/etc/selinux/default/policy/policy.33";
    s.newest_input = {1798236814, 5};
    s.size = 1027218;
    s.sha256 = std::string(64, 'a');
    const auto text = catalogue::stamp_text(s);
    ASSERT_TRUE(text);
    // The whole text is compared, which fixes the order of the keys too. The 5 nanoseconds are
    // padded to nine digits, since ".5" would read as half a second.
    EXPECT_EQ(*text, "version 2.12\npolicy /etc/selinux/default/policy/policy.33\nnewest-mtime 1798236814.000000005\n"
                     "size 1027218\nsha256 " + std::string(64, 'a') + "\n");
    auto back = catalogue::parse_stamp(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, s.version);
    EXPECT_EQ(back->policy, s.policy);
    EXPECT_EQ(back->newest_input, s.newest_input);
    EXPECT_EQ(back->size, s.size);
    EXPECT_EQ(back->sha256, s.sha256);
    EXPECT_EQ(back->rebuild_failed, "");

    // Unchecked: the key alone. A failed rebuild: one more line, and a
    // policy path with blanks kept whole.
    s.policy = "";
    s.rebuild_failed = "quorlin-catalogue: error: m4 failed";
    const auto unchecked = catalogue::stamp_text(s);
    ASSERT_TRUE(unchecked);
    EXPECT_NE(unchecked->find("\npolicy\n"), std::string::npos) << *unchecked;
    // A key that the parser does not know is skipped rather than refused, so a stamp with
    // additional lines can still be read.
    back = catalogue::parse_stamp(*unchecked + "some-later-key its value\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->policy, "");
    EXPECT_EQ(back->rebuild_failed, "quorlin-catalogue: error: m4 failed");
    // The last line needs no line feed, and a key that is absent leaves its field empty.
    back = catalogue::parse_stamp("policy /a b/policy.33");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->policy, "/a b/policy.33");
    EXPECT_EQ(back->version, "");

    s.policy = "/etc/selinux/x\n/policy.33";
    EXPECT_FALSE(catalogue::stamp_text(s)) << "a line feed in a value would make two lines";
}

TEST(StampLines, MalformedValuesAreRefused)
{
    // A number must use up its whole value and have no sign, a time needs exactly nine digits
    // after the point, and a digest must have the full length and lower-case letters.
    for (const char* text : {"size 12x\n", "size -1\n", "size\n", "newest-mtime 17.5\n", "newest-mtime 17\n",
                             "newest-mtime x.000000000\n", "sha256 abc\n",
                             "sha256 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"}) {
        EXPECT_FALSE(catalogue::parse_stamp(text)) << text;
    }
    // No key is required, so an empty text is a valid stamp and not a malformed one.
    EXPECT_TRUE(catalogue::parse_stamp(""));
    EXPECT_EQ(catalogue::format_time({3, 0}), "3.000000000");
    // The parentheses around FileTime{3, 42} are needed: the preprocessor would otherwise split
    // the macro's arguments at the comma inside the braces.
    EXPECT_EQ(catalogue::parse_time("3.000000042"), (FileTime{3, 42}));
}

TEST(StampTimes, NewestEntryBelowTheFolderLinksNotFollowed)
{
    TempDir tmp;
    const std::string dir = tmp.file("include");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/kernel").c_str(), 0755), 0);
    write_file(dir + "/kernel/files.if", "x");
    write_file(tmp.file("outside"), "y");
    ASSERT_EQ(::symlink(tmp.file("outside").c_str(), (dir + "/kernel/link.if").c_str()), 0);
    set_time(tmp.file("outside"), {2000000000, 0});  // a link's target does not count
    set_time(dir + "/kernel/link.if", {1500000000, 0});
    set_time(dir + "/kernel/files.if", {1600000000, 7});
    // The folders get their times after everything in them exists, because creating an entry sets
    // the folder's modification time to now, which would beat the times used here.
    set_time(dir + "/kernel", {1400000000, 0});
    set_time(dir, {1400000000, 0});
    // The candidates are the folders at 1400000000, the link at 1500000000 and files.if at
    // 1600000000 with 7 nanoseconds, so the file wins.
    EXPECT_EQ(catalogue::newest_modification_time(dir), (FileTime{1600000000, 7}));

    // A folder changes when a header is removed from it.
    set_time(dir + "/kernel", {1700000000, 1});
    EXPECT_EQ(catalogue::newest_modification_time(dir), (FileTime{1700000000, 1}));
    EXPECT_FALSE(catalogue::newest_modification_time(tmp.file("missing")));
    // This path exists but is a plain file, and like a missing path it gives no time.
    EXPECT_FALSE(catalogue::newest_modification_time(tmp.file("outside")));
}

// Every test gets its own folder with one header, a policy and a catalogue. All input times are
// fixed, so the expected newest time can be written out as a number.
struct StampFixture : ::testing::Test {
    // Must stay the first member: the initialisers of the paths below call tmp.file, and members
    // are initialised in the order of their declaration.
    TempDir tmp;
    std::string include = tmp.file("include");
    std::string csv = tmp.file("dravik_interface.csv");
    std::string policy = tmp.file("policy.33");

    void SetUp() override
    {
        ASSERT_EQ(::mkdir(include.c_str(), 0755), 0);
        write_file(include + "/a.if", "x");
        set_time(include + "/a.if", {1600000000, 0});
        // Comes after a.if is written, since creating that file moves the folder's own time to
        // now.
        set_time(include, {1600000000, 0});
        write_file(policy, "p");
        // Later than the headers, so the newest time shows whether the policy was counted.
        set_time(policy, {1650000000, 3});
        // These are 35 bytes with the line feed, the size that the stamp test expects.
        write_file(csv, "a,b,c,allow $1 x_t:file { read };,\n");
    }
};

TEST_F(StampFixture, WriteRecordsTheCatalogueAndTheNewestInput)
{
    std::string error;
    // The times are gathered once and apart from the writing. The three writes below share them,
    // and the policy argument of each write decides whether the policy's time counts.
    const auto inputs = catalogue::stamp_inputs(include, policy);
    ASSERT_TRUE(catalogue::write_stamp(csv, "2.12", policy, inputs, error)) << error;
    std::string sum;
    ASSERT_EQ(toolstest::run_shell("sha256sum " + toolstest::quoted(csv) + " | cut -c1-64", &sum), 0);
    // The sum still has the line feed of the shell output, which is why the expected text adds
    // none after it.
    EXPECT_EQ(read_file(csv + ".stamp"), "version 2.12\npolicy " + policy +
                                             "\nnewest-mtime 1650000000.000000003\nsize 35\nsha256 " + sum);
    struct stat st {};
    ASSERT_EQ(::stat((csv + ".stamp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Unchecked: the policy's time does not count, and no policy is named.
    ASSERT_TRUE(catalogue::write_stamp(csv, "2.12", "", inputs, error)) << error;
    const auto stamp = catalogue::read_stamp(csv);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->policy, "");
    // The header's time, although inputs was gathered with the policy and its later 1650000000.
    EXPECT_EQ(stamp->newest_input, (FileTime{1600000000, 0}));

    // A checked policy gone since the check adds no time of its own.
    ASSERT_TRUE(catalogue::write_stamp(csv, "2.12", tmp.file("gone"), inputs, error)) << error;
    EXPECT_EQ(catalogue::read_stamp(csv)->newest_input, (FileTime{1600000000, 0}));
}

TEST_F(StampFixture, AFailedWriteRemovesTheOldStamp)
{
    std::string error;
    const auto inputs = catalogue::stamp_inputs(include, "");
    ASSERT_TRUE(catalogue::write_stamp(csv, "2.12", "", inputs, error)) << error;
    ASSERT_TRUE(file_exists(csv + ".stamp"));

    // The catalogue cannot be read back: the old stamp would vouch for it.
    ASSERT_EQ(::unlink(csv.c_str()), 0);
    // A FIFO exists but is no regular file. Opening one for reading normally waits for a writer,
    // so write_stamp has to report an error here instead of hanging.
    ASSERT_EQ(::mkfifo(csv.c_str(), 0600), 0);
    EXPECT_FALSE(catalogue::write_stamp(csv, "2.12", "", inputs, error));
    EXPECT_NE(error.find("cannot be read back"), std::string::npos) << error;
    EXPECT_FALSE(file_exists(csv + ".stamp"));

    // A link at the stamp is not written through (and only the link goes).
    ASSERT_EQ(::unlink(csv.c_str()), 0);
    // A regular catalogue again, so that the link at the stamp is the only cause of the next
    // failure.
    write_file(csv, "x\n");
    write_file(tmp.file("target"), "keep");
    ASSERT_EQ(::symlink(tmp.file("target").c_str(), (csv + ".stamp").c_str()), 0);
    EXPECT_FALSE(catalogue::write_stamp(csv, "2.12", "", inputs, error));
    EXPECT_EQ(read_file(tmp.file("target")), "keep");
    struct stat st {};
    // lstat looks at the link itself, so a result other than 0 means that the entry is gone; stat
    // would ask about the target.
    EXPECT_NE(::lstat((csv + ".stamp").c_str(), &st), 0);

    // Inputs whose times could not be read.
    EXPECT_FALSE(catalogue::write_stamp(csv, "2.12", "", catalogue::stamp_inputs(tmp.file("none"), ""), error));
    EXPECT_FALSE(file_exists(csv + ".stamp"));
}

TEST_F(StampFixture, StartSentence)
{
    struct Case {
        const char* name;
        std::string stamp;  // "-": none
        // Whether a catalogue file exists beside the stamp.
        bool catalogue;
        std::string sentence;
    };
    const std::string sum = " " + std::string(64, '0') + "\n";
    // A failed rebuild takes precedence over the unchecked notice, as the case with both shows.
    // Without a stamp, without a catalogue or with a malformed stamp the sentence is empty, even
    // where the policy line alone would give the notice.
    const std::vector<Case> cases = {
        {"no stamp", "-", true, ""},
        {"checked", "version 2.12\npolicy /p/policy.33\nsha256" + sum, true, ""},
        {"unchecked", "version 2.12\npolicy\nsha256" + sum, true, kUnchecked},
        {"unchecked, no policy key", "version 2.12\n", true, kUnchecked},
        {"failed rebuild of a checked one", "policy /p/policy.33\nrebuild-failed m4 failed\n", true,
         "The interface catalogue could not be rebuilt (m4 failed); the old one is used."},
        {"failed rebuild of an unchecked one", "policy\nrebuild-failed exit status 1\n", true,
         "The interface catalogue could not be rebuilt (exit status 1); the old one is used."},
        {"no catalogue", "policy\nrebuild-failed m4 failed\n", false, ""},
        {"malformed stamp", "policy\nsize many\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(csv.c_str());
        ::unlink((csv + ".stamp").c_str());
        // Both files were removed just above, so a case that wants one of them absent does not see
        // what the case before it left behind.
        if (c.catalogue)
            write_file(csv, "a\n");
        if (c.stamp != "-")
            write_file(csv + ".stamp", c.stamp);
        EXPECT_EQ(catalogue::start_sentence(csv), c.sentence);
    }
}

TEST(StampOfTheProgram, QuorlinCatalogueWritesItBesideTheOutput)
{
    TempDir tmp;
    // No output path is given, so the program writes to its default name in the working folder,
    // which run_in sets to the temporary one.
    const auto run = toolstest::run_in(tmp.path(), QUORLIN_CATALOGUE_BIN,
                                       {"--include-dir", toolstest::fixture_include_dir(), "--no-policy"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto stamp = catalogue::read_stamp(tmp.file("dravik_interface.csv"));
    ASSERT_TRUE(stamp) << read_file(tmp.file("dravik_interface.csv.stamp"));
    EXPECT_EQ(stamp->version, QUORLIN_PROJECT_VERSION);
    EXPECT_EQ(stamp->policy, "");
    const std::string content = read_file(tmp.file("dravik_interface.csv"));
    EXPECT_EQ(stamp->size, content.size());
    EXPECT_EQ(stamp->sha256, catalogue::sha256_hex(content));
    // Without a policy only the include folder counts, so the recorded time must equal what the
    // function gives for that folder alone.
    EXPECT_EQ(stamp->newest_input, catalogue::newest_modification_time(toolstest::fixture_include_dir()));
    EXPECT_EQ(catalogue::start_sentence(tmp.file("dravik_interface.csv")), kUnchecked);

    // A failed build leaves both as they were.
    const std::string before = read_file(tmp.file("dravik_interface.csv.stamp"));
    // An empty folder has no interface files, which makes the build fail while it reads its
    // sources.
    std::filesystem::create_directory(tmp.file("no-headers"));
    const auto failed = toolstest::run_in(tmp.path(), QUORLIN_CATALOGUE_BIN,
                                          {"--include-dir", tmp.file("no-headers"), "--no-policy"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(tmp.file("dravik_interface.csv")), content);
    // A failed write_stamp removes the stamp, but a build that fails must leave the old pair
    // untouched, since the stamp still describes the catalogue beside it.
    EXPECT_EQ(read_file(tmp.file("dravik_interface.csv.stamp")), before);
}

}  // namespace
