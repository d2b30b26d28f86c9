/*
 * Checks how a path, with or without a section name after a colon, is turned into an open file, an
 * offset and a length, and how the version block at the start of a resource is read, verified and
 * stamped. Resources are built with the packer, or from raw directory slots when a damaged
 * directory is wanted, and each lookup goes through two entry points that must agree. The version
 * tests then alter single bytes to map which of them the digest covers. The last test takes the
 * byte scrambling there and back, on a buffer and on files.
 */
#include "res_container.h"

#include "ravo_util.h"
#include "resource_packer.h"
#include "temp_dir.h"
#include "engine_log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using ravo_tools::ResourcePacker;

// The count includes the two dot entries and the descriptor that opendir itself holds. These are
// the same on each call, so only the difference between two counts means anything. It relies on
// the Linux /proc file system.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// Works out the expected digest through OpenSSL, apart from the engine's own MD5. The high half of
// each byte comes first, so 0x5A gives "5a" and the 16 digest bytes give 32 characters.
std::string md5_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// On a failed lookup the result is 0, offset and length are expected to be -1, and bytes stays
// empty.
struct Resolved {
    int result;
    long offset;
    long length;
    std::string bytes;
};

// Resolves with both lookups, checks they agree and reads the section.
Resolved resolve(const std::string& path) {
    Resolved r[2];
    for (int which = 0; which < 2; ++which) {
        // The file pointer starts as a non-null dummy, so a lookup that fails without storing null
        // is caught below.
        FILE* f = reinterpret_cast<FILE*>(1);
        long off = 0, len = 0;
        int res = which == 0 ? ParseFileName(path.c_str(), &f, off, len)
                             : ravo_engine::parse_file_name(path.c_str(), &f, off, len);
        r[which] = {res, off, len, ""};
        // On success the caller owns the open file, and has to seek to the offset itself before
        // reading. A section of length 0 is still a success: the read asks for nothing and returns
        // 0.
        if (res == 1) {
            EXPECT_NE(f, nullptr);
            std::string data(static_cast<size_t>(len), '\0');
            std::fseek(f, off, SEEK_SET);
            EXPECT_EQ(std::fread(&data[0], 1, data.size(), f), data.size());
            r[which].bytes = data;
            // Each successful lookup must be closed here, or the descriptor counts taken by the
            // tests would grow.
            std::fclose(f);
        } else {
            EXPECT_EQ(f, nullptr);
        }
    }
    EXPECT_EQ(r[0].result, r[1].result) << path;
    EXPECT_EQ(r[0].offset, r[1].offset) << path;
    return r[0];
}

TEST(ResourceLookup, ResolvesWholeFilesAndSections) {
    zltest::TempDir dir;
    ResourcePacker p;
    ASSERT_TRUE(p.add("f_1", "first"));
    ASSERT_TRUE(p.add("f_3", "model bytes"));
    ASSERT_TRUE(p.add("empty", ""));
    // The sections lie back to back in the order they were added. "first" takes 5 bytes and "model
    // bytes" 11, so f_3 starts at 5 and the empty section at 16 from the start of the data.
    ASSERT_TRUE(p.write(dir.file("pack")));
    std::string whole = zltest::read_file(dir.file("pack"));
    // A file whose own name holds a colon is named by splitting at the last colon.
    ASSERT_TRUE(p.write(dir.file("a:b")));
    zltest::write_file(dir.file("zero"), "");

    struct Case {
        std::string path;
        int result;
        long offset;
        std::string bytes;
    };
    // An empty file named without a section resolves, but an empty section name after the colon
    // does not. A section name must match in full: f_1x does not find f_1.
    const Case cases[] = {
        {dir.file("pack"), 1, 0, whole},
        {dir.file("pack") + ":f_1", 1, kResDataStart, "first"},
        {dir.file("pack") + ":f_3", 1, kResDataStart + 5, "model bytes"},
        {dir.file("pack") + ":empty", 1, kResDataStart + 16, ""},
        {dir.file("a:b") + ":f_3", 1, kResDataStart + 5, "model bytes"},
        {dir.file("zero"), 1, 0, ""},
        {dir.file("pack") + ":", 0, -1, ""},
        {dir.file("pack") + ":f_2", 0, -1, ""},
        {dir.file("pack") + ":f_1x", 0, -1, ""},
        {dir.file("missing") + ":f_1", 0, -1, ""},
        {dir.file("missing"), 0, -1, ""},
        {":f_1", 0, -1, ""},
        {"", 0, -1, ""},
    };
    int fds = open_fds();
    for (const Case& c : cases) {
        Resolved r = resolve(c.path);
        EXPECT_EQ(r.result, c.result) << c.path;
        EXPECT_EQ(r.offset, c.offset) << c.path;
        EXPECT_EQ(r.bytes, c.bytes) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(r.length, -1) << c.path;
        }
        // ExistFile must accept and refuse the same paths as the lookups, sections included.
        EXPECT_EQ(ExistFile(c.path.c_str()), c.result) << c.path;
    }
    EXPECT_EQ(open_fds(), fds);  // no lookup leaves a file open
}

TEST(ResourceLookup, DirectoryRules) {
    zltest::TempDir dir;
    std::string data = "AAAABBBB";
    // Offsets in a slot are decimal and count from the start of the file, not from the start of
    // the data area.
    auto at = [](int n) { return std::to_string(kResDataStart + n); };
    // Two slots with one name: the first wins. An empty slot ends the directory.
    zltest::write_file(dir.file("dup"), ravo_tools::pack_raw({"s " + at(0) + " 4", "s " + at(4) + " 4", "",
                                                              "late " + at(0) + " 8"}, data));
    EXPECT_EQ(resolve(dir.file("dup") + ":s").bytes, "AAAA");
    // The slot for "late" is well formed and points at real data, but it stands behind the empty
    // slot and so is never reached.
    EXPECT_EQ(resolve(dir.file("dup") + ":late").result, 0);
    // All 50 slots are searched; blanks and tabs separate the words.
    std::vector<std::string> full;
    // Each slot separates name and offset with a tab, and offset and length with two blanks. Slot
    // 49 points at 49 % 8 = 1, the second A of the data.
    for (int i = 0; i < kResSlotCount; ++i) full.push_back("n" + std::to_string(i) + "\t" + at(i % 8) + "  1");
    zltest::write_file(dir.file("full"), ravo_tools::pack_raw(full, data));
    EXPECT_EQ(resolve(dir.file("full") + ":n49").bytes, "A");
    EXPECT_EQ(resolve(dir.file("full") + ":n50").result, 0);
    // A file shorter than its directory reads as an empty directory.
    zltest::write_file(dir.file("short"), std::string(300, '\0'));
    EXPECT_EQ(resolve(dir.file("short") + ":s").result, 0);
}

// A directory entry that cannot be trusted must make the lookup fail with its file closed, never
// return a range outside the file.
TEST(ResourceLookup, DamagedDirectoriesAndOversizeNamesFailCleanly) {
    zltest::TempDir dir;
    const std::string data(16, 'D');
    // The data area holds 16 bytes, so an offset of size + 1 lies past the end, and a length of 17
    // from the data start runs one byte over.
    const long size = kResDataStart + 16;
    const std::string word52(52, 'w');
    const std::string slots[] = {
        "s " + std::to_string(size + 1) + " 0",              // offset past the end
        "s " + std::to_string(kResDataStart) + " 17",         // length past the end
        "s " + std::to_string(kResDataStart) + " -1",         // negative length
        "s 12x 4",                                             // not a number
        "s " + std::to_string(kResDataStart),                 // a word missing
        "s 99999999999999999999 1",                            // beyond any file
        word52 + " " + std::to_string(kResDataStart) + " 1",  // word over 51 characters
        std::string(kResSlotBytes, 's'),                       // no terminator in the slot
    };
    int fds = open_fds();
    for (const std::string& slot : slots) {
        zltest::write_file(dir.file("bad"), ravo_tools::pack_raw({slot}, data));
        EXPECT_EQ(resolve(dir.file("bad") + ":s").result, 0) << slot;
        // The overlong word is also looked up under its own name, since a search for "s" would
        // miss that slot whether or not its length was checked.
        EXPECT_EQ(resolve(dir.file("bad") + ":" + word52).result, 0) << slot;
    }
    // A section ending exactly at the end of the file is fine.
    zltest::write_file(dir.file("ok"), ravo_tools::pack_raw({"s " + std::to_string(kResDataStart) + " 16"}, data));
    EXPECT_EQ(resolve(dir.file("ok") + ":s").bytes, data);
    // Names and paths beyond their limits are refused.
    EXPECT_EQ(resolve(dir.file("ok") + ":" + std::string(256, 's')).result, 0);
    EXPECT_EQ(resolve("/" + std::string(300, 'n') + ":s").result, 0);
    // The system treats a run of slashes as one, so this path would name the existing file. It has
    // to fail for its length alone.
    std::string long_path = dir.path() + "/" + std::string(5000, '/') + "ok:s";
    EXPECT_EQ(resolve(long_path).result, 0);
    EXPECT_EQ(open_fds(), fds);
    long off = 0, len = 0;
    // A null path is refused before the null file pointer matters, and the offset is still set to
    // -1.
    EXPECT_EQ(ParseFileName(nullptr, nullptr, off, len), 0);
    EXPECT_EQ(off, -1);
}

// The result codes keep the causes apart: -1 for a path that does not resolve, -2 for data too
// short to digest, -3 for an unknown parameter name and -4 for a digest that does not match.
TEST(VersionBlock, QueryDigestAndCheck) {
    zltest::TempDir dir;
    ResourcePacker p;
    ASSERT_TRUE(p.add("f_1", std::string(500, 'x')));
    p.set_version("v3.12", "20261216");
    ASSERT_TRUE(p.write(dir.file("stamped")));
    const std::string path = dir.file("stamped");
    const std::string bytes = zltest::read_file(path);

    // The longest answer is the digest, 32 characters and a terminator.
    char out[33];
    EXPECT_EQ(ASR_DataVersion_GetParam(path.c_str(), "version", out), 0);
    EXPECT_STREQ(out, "v3.12");
    EXPECT_EQ(ASR_DataVersion_GetParam(path.c_str(), "date", out), 0);
    EXPECT_STREQ(out, "20261216");
    EXPECT_EQ(ASR_DataVersion_GetParam(path.c_str(), "md5", out), 0);
    // The digest starts at byte 256, so it covers neither the block that stores it nor the gap
    // after that block.
    EXPECT_EQ(std::string(out), md5_hex(bytes.substr(256)));  // as `tail -c +257 | md5sum`
    EXPECT_EQ(ASR_DataVersion_GetParam(path.c_str(), "vendor", out), -3);
    EXPECT_EQ(ASR_DataVersion_GetParam((path + ":nope").c_str(), "md5", out), -1);
    char digest[64];
    EXPECT_EQ(ASR_DataVersion_GetDataMD5(path.c_str(), digest), 0);
    EXPECT_EQ(std::string(digest), md5_hex(bytes.substr(256)));
    EXPECT_EQ(ASR_DataVersion_CheckMD5(path.c_str()), 0);

    // Bytes 0..67 hold the block itself; 68..255 are outside the digest; the rest is in it.
    struct Change {
        size_t at;
        int check;
    };
    // Byte 25 is not digested itself, but it belongs to the stored block, so changing it breaks
    // the comparison from the other side.
    for (Change c : {Change{300, -4}, Change{bytes.size() - 1, -4}, Change{100, 0}, Change{68, 0}, Change{255, 0},
                     Change{25, -4}}) {
        std::string changed = bytes;
        // Exclusive or with a non-zero value changes the byte whatever it held. Each round starts
        // again from the original bytes, so exactly one byte differs.
        changed[c.at] ^= 0x5A;
        zltest::write_file(path, changed);
        EXPECT_EQ(ASR_DataVersion_CheckMD5(path.c_str()), c.check) << c.at;
    }

    // An unstamped file reads its defaults; short data is refused.
    ResourcePacker plain;
    ASSERT_TRUE(plain.add("f_1", "abc"));
    ASSERT_TRUE(plain.write(dir.file("plain")));
    EXPECT_EQ(ASR_DataVersion_GetParam(dir.file("plain").c_str(), "version", out), 0);
    EXPECT_STREQ(out, "v0.0");
    EXPECT_EQ(ASR_DataVersion_GetParam(dir.file("plain").c_str(), "date", out), 0);
    EXPECT_STREQ(out, "undef");
    EXPECT_EQ(ASR_DataVersion_GetParam(dir.file("plain").c_str(), "md5", out), 0);
    EXPECT_STREQ(out, "undef");
    // A file that was never stamped fails the check with the same code as a damaged one.
    EXPECT_EQ(ASR_DataVersion_CheckMD5(dir.file("plain").c_str()), -4);
    // 256 bytes is the edge: the version block is complete, but no byte is left to digest.
    for (size_t size : {size_t{0}, size_t{100}, size_t{256}}) {
        zltest::write_file(dir.file("tiny"), std::string(size, 'v'));
        EXPECT_EQ(ASR_DataVersion_GetParam(dir.file("tiny").c_str(), "md5", out), -2) << size;
        EXPECT_EQ(ASR_DataVersion_GetDataMD5(dir.file("tiny").c_str(), digest), -2) << size;
        EXPECT_EQ(ASR_DataVersion_CheckMD5(dir.file("tiny").c_str()), -2) << size;
    }
    EXPECT_EQ(ASR_DataVersion_CheckMD5(dir.file("none").c_str()), -1);

    // A section path reads the block at the start of the section.
    ResourcePacker outer;
    // The original bytes are packed, not the file at path, which the loop above left altered.
    // Offsets 0 and 256 now count from the start of the section.
    ASSERT_TRUE(outer.add("inner", bytes));
    ASSERT_TRUE(outer.write(dir.file("outer")));
    EXPECT_EQ(ASR_DataVersion_GetParam((dir.file("outer") + ":inner").c_str(), "version", out), 0);
    EXPECT_STREQ(out, "v3.12");
    EXPECT_EQ(ASR_DataVersion_CheckMD5((dir.file("outer") + ":inner").c_str()), 0);
}

TEST(VersionBlock, UpdateStampsAFileInPlace) {
    EngineLogOn log_on;  // the engine's lines are read below
    zltest::TempDir dir;
    ResourcePacker p;
    ASSERT_TRUE(p.add("f_1", std::string(1000, 'q')));
    ASSERT_TRUE(p.write(dir.file("res")));
    const std::string before = zltest::read_file(dir.file("res"));
    // The empty and blank lines and the one starting with # are skipped, the later version line
    // wins over the earlier, and the blanks around v2.7 are dropped. There is no date line, so the
    // stamp supplies the date itself.
    zltest::write_file(dir.file("cfg"), "\n# data tools\nversion v1.0\n\t\nversion  v2.7 \t\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ASR_DataVersion_Update(dir.file("res").c_str(), dir.file("cfg").c_str()), 0);
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("version : v2.7\n"), std::string::npos) << report;
    EXPECT_NE(report.find("check success\n"), std::string::npos) << report;
    // The digest of the old contents is still the right one, because stamping writes only below
    // byte 68.
    EXPECT_NE(report.find("md5     : " + md5_hex(before.substr(256)) + ",  "), std::string::npos) << report;
    const std::string after = zltest::read_file(dir.file("res"));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(68), before.substr(68));
    EXPECT_EQ(ASR_DataVersion_CheckMD5(dir.file("res").c_str()), 0);
    char date[33];
    ASSERT_EQ(ASR_DataVersion_GetParam(dir.file("res").c_str(), "date", date), 0);
    EXPECT_EQ(std::strlen(date), 8u);

    testing::internal::CaptureStdout();
    // A config path that cannot be opened is an error, but a null config is accepted: the call
    // with null below gets as far as the digest and fails there.
    EXPECT_EQ(ASR_DataVersion_Update(dir.file("res").c_str(), dir.file("nocfg").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("open cfg failure\n"));
    zltest::write_file(dir.file("tiny"), std::string(200, 't'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ASR_DataVersion_Update(dir.file("tiny").c_str(), nullptr), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("error for making md5\n"));
    // The refused file must keep its bytes, so the failure has to come before anything is written.
    EXPECT_EQ(zltest::read_file(dir.file("tiny")), std::string(200, 't'));
}

TEST(Scramble, IsAByteBijectionUndoneByItsInverse) {
    EngineLogOn log_on;  // the engine's lines are read below
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    unsigned char buf[256];
    std::memcpy(buf, all, sizeof buf);
    JiaMi(buf, 256);
    // 256 different results from 256 different inputs mean that no two bytes share an image,
    // without which the scrambling could not be undone.
    EXPECT_EQ(std::set<unsigned char>(buf, buf + 256).size(), 256u);
    EXPECT_NE(std::memcmp(buf, all, 256), 0);
    JieMi(buf, 256);
    EXPECT_EQ(std::memcmp(buf, all, 256), 0);
    // The cast gives the null the type of the buffer overload.
    JiaMi(static_cast<unsigned char*>(nullptr), 4);  // nothing to do, no crash

    zltest::TempDir dir;
    zltest::write_file(dir.file("plain"), "grammar text");
    // With 1 as the last argument the output starts with 256 zero bytes, and the scrambled text
    // follows. The 12 characters of input therefore give 268 bytes, and the inverse call needs the
    // same argument to skip that lead.
    JiaMi(dir.file("plain").c_str(), dir.file("scr").c_str(), 1);
    std::string scr = zltest::read_file(dir.file("scr"));
    ASSERT_EQ(scr.size(), 256u + 12u);
    EXPECT_EQ(scr.substr(0, 256), std::string(256, '\0'));
    EXPECT_EQ(scr.substr(256), ravo_tools::scramble("grammar text"));
    JieMi(dir.file("scr").c_str(), dir.file("back").c_str(), 1);
    EXPECT_EQ(zltest::read_file(dir.file("back")), "grammar text");
    testing::internal::CaptureStdout();
    JieMi(dir.file("none").c_str(), dir.file("out").c_str(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("can't open " + dir.file("none") + "\n"));
    // A missing input must not leave an empty output file behind.
    EXPECT_FALSE(zltest::file_exists(dir.file("out")));
}

}  // namespace
