/*
 * Pins down the edge behaviour of the engine's own string, vector, byte store, map and list, whose
 * rules differ in places from the standard library's. The string tests run on their own, while the
 * container tests use a fixture that sets up the engine's memory. The store comes before the map,
 * which copies its keys and values into it. The expected values here are the contract to keep when
 * a container is changed.
 */
#include <cstring>
#include <string>

#include "etts_test_support.h"
#include "imap.h"

namespace {

using etts::IString;
constexpr size_t npos = IString::npos;

TEST(IStringTest, Searches) {
    // The number passed to rfind counts characters dropped from the end, unlike std::string: with
    // 2, "abcabc" is searched as "abca" and gives 0. For find_last_of it is an index from the
    // start: from index 2 backwards, the first "a" is at 0.
    IString abc("abc"), abcabc("abcabc");
    struct Case { size_t got, want; } cases[] = {
        {abc.find("c", 0), 2},         {abc.find("c", 3), npos},      {abc.find("", 1), 1},
        {abcabc.rfind("abc", 0), 3},   {abcabc.rfind("abc", 2), 0},   {abcabc.rfind("abc", 6), npos},
        {abcabc.findchar('c', 3), 5},  {abc.find_first_of("xc", 0), 2}, {abc.find_first_not_of("ab", 0), 2},
        {abcabc.find_last_of("a", 2), 0}, {abcabc.find_last_of("a"), 3}, {abc.find_first_of("b", 3), npos},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].want, cases[i].got) << i;
}

TEST(IStringTest, EditsAndCuts) {
    IString s("abcd");
    s.erase(1, 2);
    EXPECT_STREQ("ad", s.c_str());
    EXPECT_EQ(2, s.getlength());
    EXPECT_STREQ("b", IString("aabaa").erasechar('a').c_str());
    EXPECT_STREQ("cd", IString("abcd").substr(2).c_str());
    // A start equal to the length is allowed and gives an empty string, just as getposchar at the
    // length gives 0.
    EXPECT_STREQ("", IString("abcd").substr(4).c_str());
    EXPECT_STREQ("bc", IString("abcd").substr(1, 2).c_str());
    EXPECT_EQ(0, IString("abcd").getposchar(4));
    EXPECT_STREQ("abc", IString("ABC").lower().c_str());
    // Every capital byte changes, also the trail byte of a two-byte character.
    EXPECT_STREQ("\xB0\x61x", IString("\xB0\x41X").lower().c_str());
    IString t("ab");
    // Appending a string to itself must not read what it has just written, or the copy would run
    // on past the original end.
    t += t;
    t += 'c';
    t += IString("d") + IString("e");
    EXPECT_STREQ("ababcde", t.c_str());
    EXPECT_TRUE(IString("a") < IString("\xB0"));  // unsigned byte order
    EXPECT_TRUE(IString("ab") == "ab");
}

// Text holds at most 1999 characters plus the terminator. The 2500 are cut on construction, 1000 +
// 1999 are cut on appending, and the final 'z' finds no room. The report goes to standard output,
// so that is captured before anything is cut.
TEST(IStringTest, LongTextIsCutAtCapacityAndReported) {
    std::string big(2500, 'x');
    testing::internal::CaptureStdout();
    IString s(big.c_str());
    IString t(1000u, 'y');
    t += s;
    t += 'z';
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1999, s.getlength());
    EXPECT_TRUE(s.truncated());
    EXPECT_EQ(1999, t.getlength());
    EXPECT_EQ(1999u, strlen(t.c_str()));
    EXPECT_NE(std::string::npos, out.find("ERROR [+21] IString"));
}

class Containers : public etts_test::EngineMemory {};

// The vector grows as soon as it is full, not on the next Add: the 200th element takes the
// capacity from 200 to 300, the 300th to 400. A vector of capacity 1 goes to 2 after its first
// element.
TEST_F(Containers, VectorGrowsLinearly) {
    etts::iVector v;
    ASSERT_TRUE(v.Initial(200, 100, sizeof(int), MEM_COMMON));
    for (int i = 0; i < 200; ++i) v.Add(&i);
    EXPECT_EQ(300, v.GetCapacity());
    for (int i = 200; i < 300; ++i) v.Add(&i);
    EXPECT_EQ(400, v.GetCapacity());
    EXPECT_EQ(299, *static_cast<int*>(v.Get(299)));
    etts::iVector one;
    ASSERT_TRUE(one.Initial(1, 1, sizeof(int), MEM_COMMON));
    int x = 5;
    EXPECT_EQ(0, one.Add(&x));
    EXPECT_EQ(2, one.GetCapacity());
}

// Inserting at the size appends, and one past it is refused. The content goes from 1 to 1, 3 and
// then 1, 2, 3. Erase returns the number of elements left, so 2 here, after which index 2 is out
// of range.
TEST_F(Containers, VectorPositions) {
    etts::iVector v;
    ASSERT_TRUE(v.Initial(4, 4, sizeof(int), MEM_TEXT_INIT));
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(0, v.Add(&a, 0));
    EXPECT_EQ(1, v.Add(&c, v.GetSize()));
    EXPECT_EQ(1, v.Add(&b, 1));
    EXPECT_EQ(-1, v.Add(&a, v.GetSize() + 1));
    EXPECT_EQ(-1, v.Assign(&a, 3));
    EXPECT_EQ(2, *static_cast<int*>(v.Get(1)));
    EXPECT_EQ(2, v.Erase(0));
    EXPECT_EQ(-1, v.Erase(2));
    EXPECT_TRUE(v.Free());
    EXPECT_EQ(0, v.GetCapacity());
}

// The elements are pointers to text, so Add and GetIdx take the address of the pointer. Sort mode
// 1 is refused for these elements, and the search runs on the sorted order.
TEST_F(Containers, PointerVectorSortsAndSearches) {
    etts::iVector v;
    ASSERT_TRUE(v.Initial(4, 4, sizeof(char*), MEM_COMMON));
    const char* words[] = {"c", "a", "b"};
    for (const char* w : words) v.Add(&w);
    EXPECT_TRUE(v.Sort(0));
    EXPECT_FALSE(v.Sort(1));
    const char* key = "b";
    EXPECT_EQ(1, v.GetIdx(&key, 0));
    key = "bb";
    EXPECT_EQ(-1, v.GetIdx(&key, 0));
}

// A chunk of 10240 bytes takes 10239: 1 + 10238 share a chunk, while 1 + 10239 open a second one.
// The first block also shows that a store works without a prior Initial.
TEST_F(Containers, DataStoreChunkEdges) {
    etts::DataMem store;
    std::string big(10239, 'q');
    char* first = static_cast<char*>(store.AddData(&big[0], 10239));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, store.m_dataList.GetSize());
    // Initial starts the store over, which is why the chunk count is 1 again below.
    store.Initial(10240);
    char one = 'x';
    store.AddData(&one, 1);
    ASSERT_NE(nullptr, store.AddData(&big[0], 10238));
    EXPECT_EQ(1, store.m_dataList.GetSize());
    store.Initial(10240);
    store.AddData(&one, 1);
    ASSERT_NE(nullptr, store.AddData(&big[0], 10239));
    EXPECT_EQ(2, store.m_dataList.GetSize());
    EXPECT_EQ(nullptr, store.AddData(&big[0], 10240));  // never fits one chunk
    char empty[] = "";
    store.Initial(10240);
    store.AddString(empty);
    // An empty string still takes one byte, its terminator.
    EXPECT_EQ(1, store.m_currPos);
    store.Free();
    EXPECT_EQ(nullptr, store.AddData(&one, 1));
}

// Keys added as b, a, c come back as a, b, c. The last argument of Add decides whether an existing
// key gets the new value: with false "vb" stays, with true "v2" replaces it.
TEST_F(Containers, MapKeepsKeysSorted) {
    etts::DataMem store;
    etts::iMap map;
    ASSERT_TRUE(map.Initial(&store, 0, 0, 4, 4));
    char b[] = "b", a[] = "a", c[] = "c", vb[] = "vb", va[] = "va", vc[] = "vc", v2[] = "v2", bb[] = "bb";
    map.Add(b, vb, false);
    map.Add(a, va, false);
    map.Add(c, vc, false);
    ASSERT_EQ(3, map.GetSize());
    EXPECT_STREQ("a", static_cast<char*>(map.Get(0)->key));
    EXPECT_STREQ("b", static_cast<char*>(map.Get(1)->key));
    EXPECT_STREQ("c", static_cast<char*>(map.Get(2)->key));
    void* value = nullptr;
    ASSERT_TRUE(map.Get(b, value));
    EXPECT_STREQ("vb", static_cast<char*>(value));
    EXPECT_NE(static_cast<void*>(vb), value);  // a copy in the store
    int idx = -1;
    EXPECT_FALSE(map.GetIdx(bb, idx));
    // A failed search still reports where the key would go: "bb" belongs after "b" at 1, so at 2.
    EXPECT_EQ(2, idx);
    map.Add(b, v2, false);
    map.Get(b, value);
    EXPECT_STREQ("vb", static_cast<char*>(value));
    map.Add(b, v2, true);
    map.Get(b, value);
    EXPECT_STREQ("v2", static_cast<char*>(value));
    EXPECT_FALSE(map.Erase(bb));
    EXPECT_TRUE(map.Erase(a));
    EXPECT_FALSE(map.Exist(a));
    map.Free();
    store.Free();
}

// -3 must sort before 5; compared as unsigned numbers or raw bytes it would not. The third key
// also exceeds the initial capacity of 2.
TEST_F(Containers, IntegerKeysCompareBySign) {
    etts::DataMem store;
    etts::iMap map;
    ASSERT_TRUE(map.Initial(&store, 1, 1, 2, 2));
    int keys[] = {5, -3, 9};
    for (int& k : keys) map.Add(&k, &k, false);
    EXPECT_EQ(-3, *static_cast<int*>(map.Get(0)->key));
    EXPECT_EQ(9, *static_cast<int*>(map.Get(2)->key));
    store.Free();
}

// Checks above all that tail follows each change: inserting to the right of the last node moves
// it, deleting the last node moves it back, and deleting the sole node makes it null.
TEST_F(Containers, ListLinks) {
    etts::iList list;
    int p1 = 1, p2 = 2, p3 = 3;
    etts::NODE* n1 = list.AddInTail(&p1);
    etts::NODE* n2 = list.InsertInRight(n1, &p2);
    EXPECT_EQ(n2, list.tail);
    etts::NODE* n3 = list.AddInTail(&p3);
    EXPECT_EQ(n3, list.GetNext(n2));
    EXPECT_TRUE(list.DeleteNode(n3));
    EXPECT_EQ(n2, list.tail);
    // The head is a member of the list and not an element, so deleting it is refused, as is null.
    EXPECT_FALSE(list.DeleteNode(&list.head));
    EXPECT_FALSE(list.DeleteNode(nullptr));
    etts::iList empty;
    EXPECT_FALSE(list.LinkInTail(&empty));
    EXPECT_EQ(2, list.GetSize());
    list.Free(0);
    etts::iList single;
    etts::NODE* only = single.AddInHead(&p1);
    EXPECT_TRUE(single.DeleteNode(only));
    EXPECT_EQ(nullptr, single.tail);
    EXPECT_EQ(0, single.GetSize());
    etts::NODE* e = single.InsertInRight(nullptr, &p2);  // an empty list takes a null anchor
    EXPECT_EQ(e, single.GetBegin());
    etts::iList other;
    other.AddInTail(&p3);
    // The nodes of other now hang in single's chain, so the test frees them through single alone.
    EXPECT_TRUE(single.LinkInTail(&other));
    EXPECT_EQ(2, single.GetSize());
    single.Free(0);
}

}  // namespace
