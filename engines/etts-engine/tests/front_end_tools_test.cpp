/*
 * Checks the front end's helpers for finding archive members, scrambling bytes, reading lines,
 * handling GBK text and numbering words across dictionaries. Archive lookups read a global file
 * handle with its offset and length, so a test sets these, asks for a member by a name such as
 * "null:x", and clears the handle again. With no handle open, lookups turn to a member folder,
 * which is global too. A test that left either one set would change the results of later tests.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "temp_dir.h"

namespace {

using ettstool::ArchiveMember;

// Opens a data file whose section 1 is the archive, as a text library does.
class OpenArchive {
public:
    // The four lead bytes put the archive at offset 4, so a lookup that left out tts_handle_offset
    // would read the wrong place. The length covers the archive without the lead.
    OpenArchive(const std::string& path, const std::vector<ArchiveMember>& members, const std::string& lead = "LEAD") {
        archive_ = ettstool::build_archive(members);
        std::string bytes = lead + archive_;
        zltest::write_file(path, bytes);
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = static_cast<long>(lead.size());
        etts::tts_handle_len = static_cast<long>(archive_.size());
    }
    // The handle goes back to null as well as being closed, because a null handle is what sends
    // later lookups to the member folder.
    ~OpenArchive() {
        if (etts::tts_handle) fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        etts::tts_handle_offset = etts::tts_handle_len = 0;
    }
    std::string archive_;
};

// The returned length ends the text, not a zero byte, since a scrambled member need not be text.
// The caller owns the buffer and frees it.
std::string read_member(const char* name) {
    long off = 0, len = 0;
    char* data = etts::get_res_by_file_name(name, nullptr, off, len);
    if (!data) return "<none>";
    std::string s(data, static_cast<size_t>(len));
    free(data);
    return s;
}

TEST(ArchiveLookup, NamesResolveInsideTheOpenArchive) {
    zltest::TempDir dir;
    OpenArchive a(dir.file("text.dat"), {{"x", "first", false}, {"y", "why", false}, {"x", "second", false},
                                         {"s", "scrambled", true}});
    struct Case { const char* name; const char* want; } cases[] = {
        {"null:x", "first"},         // listed twice: the first entry wins
        {"other:y", "why"},          // the archive name is ignored while one is open
        {"null:y:ignored", "why"},   // text after a second colon is not part of the name
        {"null:z", "<none>"},
        {"null:", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, read_member(c.name)) << c.name;
    // The lookup returns a scrambled member as it is stored; the caller unscrambles the bytes in
    // place.
    std::string raw = read_member("null:s");
    EXPECT_NE("scrambled", raw);
    etts::JieMi(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(raw.size()));
    EXPECT_EQ("scrambled", raw);
    FILE* fp = nullptr;
    long off = 0, len = 0;
    // The result is the shared open handle and not a new one, so it must not be closed here:
    // OpenArchive closes it.
    ASSERT_TRUE(etts::ParseFileName("null:y", &fp, off, len));
    EXPECT_EQ(etts::tts_handle, fp);
    EXPECT_EQ(3, len);
}

TEST(ArchiveLookup, EmptyOrDamagedDirectoryFindsNothing) {
    zltest::TempDir dir;
    {
        OpenArchive a(dir.file("empty.dat"), {});
        EXPECT_EQ("<none>", read_member("null:x"));
    }
    // Offsets or lengths that leave the archive, and entries that are not numbers.
    std::string archive = ettstool::build_archive({{"a", "aaaa", false}});
    const char* entries[] = {"a 5256 99999", "a 99999 1", "a -1 4", "a 5256 4x", "a 5256"};
    for (const char* e : entries) {
        std::string bad = archive;
        // The first directory entry sits at byte 256. Clearing 100 bytes first keeps the tail of
        // the old entry from following a shorter new one.
        memset(&bad[256], 0, 100);
        memcpy(&bad[256], e, strlen(e));
        std::string path = dir.file("bad.dat");
        zltest::write_file(path, bad);
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(bad.size());
        EXPECT_EQ("<none>", read_member("null:a")) << e;
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
    }
    etts::tts_handle_len = 0;
    // A file too short for its directory.
    std::string path = dir.file("short.dat");
    zltest::write_file(path, std::string(300, '\0'));
    etts::tts_handle = fopen(path.c_str(), "rb");
    EXPECT_EQ("<none>", read_member("null:a"));
    fclose(etts::tts_handle);
    etts::tts_handle = nullptr;
}

// The part before the colon now names a file in the folder: "null:x" takes member x from the
// archive file called null, while "whole.txt", with no colon, yields the whole file.
TEST(ArchiveLookup, WithoutAnArchiveOnlyTheMemberFolderIsSearched) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("null"), ettstool::build_archive({{"x", "in folder", false}}));
    zltest::write_file(dir.file("whole.txt"), "whole");
    etts::set_member_folder(nullptr);
    EXPECT_EQ("<none>", read_member("null:x"));  // no folder named: nothing outside the archive
    etts::set_member_folder(dir.path().c_str());
    EXPECT_EQ("in folder", read_member("null:x"));
    EXPECT_EQ("whole", read_member("whole.txt"));
    // This path leaves the folder and comes back into it, so the file does exist. The refusal must
    // come from the form of the name, not from a failed open.
    std::string outside = "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/whole.txt";
    const char* refused[] = {"..:x", "/etc/passwd", "sub/null:x", "missing:x", outside.c_str()};
    for (const char* name : refused) EXPECT_EQ("<none>", read_member(name)) << name;
    etts::set_member_folder(nullptr);
}

// Each of the 256 byte values goes in once. If each also comes out once, no two share a code and
// the scrambling can be undone.
TEST(Scramble, IsABijectionOnAllBytes) {
    unsigned char all[256], copy[256];
    for (int i = 0; i < 256; ++i) all[i] = copy[i] = static_cast<unsigned char>(i);
    etts::JiaMi(copy, 256);
    bool seen[256] = {};
    for (unsigned char b : copy) seen[b] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    EXPECT_NE(0, memcmp(all, copy, 256));
    etts::JieMi(copy, 256);
    EXPECT_EQ(0, memcmp(all, copy, 256));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i, etts::rever_transCodingMap[etts::transCodingMap[i]]);
}

// "a \r\n" loses its blank and line end, the empty line is skipped, and "b\r" keeps its carriage
// return because no \n closes it. The cursor moves on with each call.
TEST(LineReaders, MemoryLines) {
    char text[] = "a \r\n\r\nb\r";
    char* cur = text;
    char line[1024];
    EXPECT_STREQ("a", etts::GetLine(line, sizeof line, &cur));
    EXPECT_STREQ("b\r", etts::GetLine(line, sizeof line, &cur));
    EXPECT_EQ(nullptr, etts::GetLine(line, sizeof line, &cur));
    char last[] = "x\ny  ";
    cur = last;
    EXPECT_STREQ("x", etts::GetLine(line, sizeof line, &cur));
    EXPECT_STREQ("y  ", etts::GetLine(line, sizeof line, &cur));  // no line end: kept as is
    char* null_cur = nullptr;
    EXPECT_EQ(nullptr, etts::GetLine(line, sizeof line, &null_cur));
    char longline[40];
    memset(longline, 'k', 39);
    longline[39] = '\0';
    cur = longline;
    char small[8];
    EXPECT_STREQ("kkkkkkk", etts::GetLine(small, sizeof small, &cur));
}

// The last argument is the file position where reading ends; 0 sets no limit. After "two\n" the
// position is 13, so a limit of 13 gives null although "three" follows.
TEST(LineReaders, FileLinesStopAtTheRegionEnd) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("f"), "one \t\r\n\n\ntwo\nthree\n");
    FILE* fp = fopen(dir.file("f").c_str(), "rb");
    char line[64];
    EXPECT_STREQ("one", etts::GetLine(line, sizeof line, fp, 0));
    EXPECT_STREQ("two", etts::GetLine(line, sizeof line, fp, 13));
    EXPECT_EQ(nullptr, etts::GetLine(line, sizeof line, fp, 13));
    fclose(fp);
    EXPECT_EQ(nullptr, etts::GetLine(line, sizeof line, static_cast<FILE*>(nullptr), 0));
}

TEST(TextTools, TrimAndSpaces) {
    char a[] = "ab\t\r\n\n";
    EXPECT_STREQ("ab", etts::Chomp(a));
    char b[] = "ab \t ";
    // The result is the length before trimming, 5, not the 2 characters left.
    EXPECT_EQ(5, etts::DelEndSpace(b));
    EXPECT_STREQ("ab", b);
    char c[] = "  x y";
    EXPECT_EQ(c, etts::FindFirstSpace(c));
    EXPECT_EQ(c + 2, etts::FindFirstNonSpace(c));
    char d[] = " \t";
    EXPECT_EQ(nullptr, etts::FindFirstNonSpace(d));
    EXPECT_EQ(nullptr, etts::FindFirstSpace(nullptr));
}

// A position is valid where a character starts or the text ends: 0, 2 and 4 here, while 1 and 3
// split a pair.
TEST(TextTools, GbkBoundaries) {
    const char* two = "\xC4\xE3\xBA\xC3";
    int valid[] = {1, 0, 1, 0, 1};
    for (int pos = 0; pos <= 4; ++pos) EXPECT_EQ(valid[pos], etts::IsValidPos(two, pos)) << pos;
    EXPECT_EQ(0, etts::IsValidPos(two, -1));
    EXPECT_EQ(0, etts::IsValidPos(two, 5));
    // The result is the character's width in bytes. A lead byte without a fitting trail byte
    // counts as 1, and 0 means the end of the text.
    EXPECT_EQ(2, etts::GetGbkChar(two, 0));
    EXPECT_EQ(1, etts::GetGbkChar("a\xB0", 1));  // a lone lead byte at the end
    EXPECT_EQ(1, etts::GetGbkChar("\xB0 x", 0));  // trail byte out of range
    EXPECT_EQ(0, etts::GetGbkChar("ab", 2));
    EXPECT_EQ(0, etts::GetGbkChar("", 0));
}

TEST(TextTools, BoundedConcatenationAndFormat) {
    char buf[16] = "0123456789";
    // Ten characters plus six need 17 bytes with the terminator, so nothing is appended; with five
    // the 16 bytes are exactly full.
    EXPECT_EQ(-1, etts::safe_strncat(buf, "abcdef", 6, 16));
    EXPECT_STREQ("0123456789", buf);
    EXPECT_EQ(0, etts::safe_strncat(buf, "abcdef", 5, 16));
    EXPECT_STREQ("0123456789abcde", buf);
    char out[8];
    EXPECT_EQ(0, etts::tts_snprintf(out, sizeof out, "%d", 42));
    EXPECT_STREQ("42", out);
    EXPECT_EQ(-1, etts::tts_snprintf(out, sizeof out, "%s", "much too long"));
    EXPECT_STREQ("much to", out);
}

class RunningIndex : public etts_test::EngineMemory {};

// Numbering runs on through the list: the first dictionary holds 0 and 1, the second starts at 2,
// so "d", second in its own dictionary, is 2 + 1 = 3. Index 5 is one past the last word.
TEST_F(RunningIndex, CountsAcrossDictionaries) {
    static const char* first[] = {"a", "c"};
    static const char* second[] = {"b", "d", "e"};
    etts::dict_vector d1{}, d2{};
    ASSERT_TRUE(d1.dictVec.Initial(4, 4, sizeof(char*), MEM_COMMON));
    ASSERT_TRUE(d2.dictVec.Initial(4, 4, sizeof(char*), MEM_COMMON));
    for (const char* w : first) d1.dictVec.Add(&w);
    for (const char* w : second) d2.dictVec.Add(&w);
    etts::iVector list;
    ASSERT_TRUE(list.Initial(2, 2, sizeof(etts::dict_vector*), MEM_COMMON));
    etts::dict_vector* p1 = &d1;
    etts::dict_vector* p2 = &d2;
    list.Add(&p1);
    list.Add(&p2);
    const char* key = "d";
    EXPECT_EQ(3, etts::get_index_in_array(&key, &list));
    key = "zz";
    EXPECT_EQ(-1, etts::get_index_in_array(&key, &list));
    EXPECT_STREQ("d", *static_cast<char**>(etts::get_element_in_array(3, &list)));
    EXPECT_STREQ("c", *static_cast<char**>(etts::get_element_in_array(1, &list)));
    EXPECT_EQ(nullptr, etts::get_element_in_array(5, &list));
    EXPECT_EQ(nullptr, etts::get_element_in_array(-1, &list));
}

}  // namespace
