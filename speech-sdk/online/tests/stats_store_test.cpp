/*
 * Exercises a queue of statistics uploads kept in SQLite, from the Base64 coding of its columns up
 * to tasks being added, walked and removed. The fixture points a process-wide data folder at a
 * temporary directory. Its tests open the queue for a class name, act through it, and often read
 * the same file over a second SQLite connection, so that what is on disk is checked apart from
 * what the queue reports. A walk hands rows to a callback one at a time and closes with a null
 * node. The queue is let go with its last shared pointer, which is why some cases open it inside a
 * block.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/StatisticUploaders/DatabaseHelper.h"
#include "core/utility/StatisticUploaders/base64.h"
#include "core/utility/StatisticUploaders/stat_db_helper.h"
#include "core/utility/utilities.h"
#include "temp_dir.h"
#include "../../runtime/tests/thread_test_support.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// A second connection, as the sqlite3 shell would open it.
class Peek {
public:
    // sqlite3_open normally sets the handle even when it fails, so the destructor closes it in
    // either case; a failure shows later as "<error>" from column().
    explicit Peek(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Peek() { sqlite3_close(db_); }
    // Gives the first column of the rows as text. A statement that does not prepare yields the
    // single entry "<error>" and an SQL NULL yields "<null>", so a missing table, a null and an
    // empty string can be told apart in an expectation.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {"<error>"};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite owns this text and may release it at the next step or finalize, so it is
            // copied into a std::string at once.
            const unsigned char* text = sqlite3_column_text(statement, 0);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(statement);
        return out;
    }
    std::string one(const std::string& sql) {
        std::vector<std::string> all = column(sql);
        return all.empty() ? "<none>" : all[0];
    }
    // Errors are dropped, so a statement that fails here is noticed only through the expectations
    // that follow it.
    void exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

private:
    sqlite3* db_ = nullptr;
};

// Records what a walk delivers. The nodes are copied into rows, so they can be examined after the
// walk. nullCalls is 1 after a walk that reached the end and 0 after one that was stopped or
// failed, which is how the tests tell these apart.
struct Walk {
    std::vector<stat_db_node> rows;
    int nullCalls = 0;
    bool stopAfterFirst = false;
    std::function<void()> duringFirst;
    // Static, because walkStatTasks takes a plain function and a context pointer. The caller
    // passes its own Walk as the context, and that object has to outlive the walk.
    static bool callback(void* context, stat_db_node* node) {
        // The application's side: its bookkeeping is never failed.
        zltest::AllocationsAllowed allowed;
        Walk* walk = static_cast<Walk*>(context);
        if (!node) {
            ++walk->nullCalls;
            return true;
        }
        walk->rows.push_back(*node);
        // The row is stored first, so a size of 1 holds for the first row alone and the hook runs
        // once, while the walk is still in progress.
        if (walk->rows.size() == 1 && walk->duringFirst) walk->duringFirst();
        return !walk->stopAfterFirst;
    }
};

// The body lives in malloc'ed memory with free as its deleter, so allocation and release match. It
// has no terminating zero; bodyLength alone says where it ends. An empty body leaves requestBody
// null.
stat_db_node task(const std::string& body, std::map<std::string, std::string> headers = {}) {
    stat_db_node node;
    node.taskUrl = "https://stats.test/up";
    node.requestHeaders = headers;
    if (!body.empty()) {
        unsigned char* bytes = static_cast<unsigned char*>(malloc(body.size()));
        memcpy(bytes, body.data(), body.size());
        node.requestBody = zqs_shared_ptr<unsigned char>(bytes, &free);
        node.bodyLength = static_cast<uint32_t>(body.size());
    }
    return node;
}

class StatsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is shared by the whole process, so the old value is kept for TearDown. The
        // trailing slash matters: folder text and file name are joined as they stand, and without
        // it the file would land beside the temporary directory.
        saved_ = PlatformPaths::getWriteableLibraryDataPath();
        PlatformPaths::setWriteableLibraryDataPath(dir_.path() + "/");
    }
    void TearDown() override { PlatformPaths::setWriteableLibraryDataPath(saved_); }
    std::string path(const std::string& statClass) { return dir_.file("zqs_stat_db_" + statClass + ".sqlite3"); }
    zqs_shared_ptr<stat_db_helper> open(const std::string& statClass) {
        // Starts at a value that is not 0, so a call that forgot to write the code cannot pass for
        // a success.
        int code = -9;
        std::string description;
        zqs_shared_ptr<stat_db_helper> db = stat_db_helper::getDbForStatClass(statClass, code, description);
        EXPECT_EQ(code, 0) << description;
        EXPECT_EQ(description, "OK");
        return db;
    }

    zltest::TempDir dir_;
    std::string saved_;
};

TEST(Base64, StandardVectorsAndDecodingStops) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(c.plain), strlen(c.plain)), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), c.plain);
    }
    // FB FF 00 3E splits into the six-bit values 62, 63, 60, 0, 15 and 32, giving "+/8APg" and two
    // pads. That covers both symbols outside the letters and digits, and the zero byte shows that
    // the given length counts and not a terminator.
    const unsigned char binary[] = {0xFB, 0xFF, 0x00, 0x3E};
    EXPECT_EQ(base64Encode(binary, 4), "+/8APg==");
    // Decoding ends at the first character outside the alphabet, or at padding, and keeps what
    // came before: "Zm9v" gives "foo", and the valid text after the stop is ignored.
    EXPECT_EQ(base64Decode("Zm9v!YmFy"), "foo");
    EXPECT_EQ(base64Decode("Zm9vYg==Zm9v"), "foob");
}

TEST_F(StatsStore, FirstOpenCreatesTheSchemaAndLaterOpensLeaveItAlone) {
    {
        zqs_shared_ptr<stat_db_helper> db = open("offline_engine_stat");
        ASSERT_TRUE(db);
    }
    Peek peek(path("offline_engine_stat"));
    EXPECT_EQ(peek.one("PRAGMA user_version"), "1");
    EXPECT_EQ(peek.one("SELECT sql FROM sqlite_master WHERE name='STAT_TASKS'"),
              "CREATE TABLE STAT_TASKS(TASK_ID INTEGER PRIMARY KEY,TASK_URL TEXT DEFAULT '',REQUEST_HEADERS TEXT "
              "DEFAULT '',REQUEST_BODY TEXT DEFAULT '',TASK_EXPIRE_TIME VARCHAR(11) DEFAULT '9999-12-31')");
    // Changes the file in three ways that a careless open would undo: another version, a foreign
    // table, and the queue's own table gone. Reopening has to leave version 7 and EXTRA alone in
    // the schema, so a file that already has content is taken as it is.
    peek.exec("PRAGMA user_version = 7");
    peek.exec("CREATE TABLE EXTRA(x)");
    peek.exec("DROP TABLE STAT_TASKS");
    {
        zqs_shared_ptr<stat_db_helper> again = open("offline_engine_stat");
        ASSERT_TRUE(again);
    }
    EXPECT_EQ(peek.one("PRAGMA user_version"), "7");
    EXPECT_EQ(peek.column("SELECT name FROM sqlite_master"), (std::vector<std::string>{"EXTRA"}));
}

TEST_F(StatsStore, HelperErrorsArePackedWithTheirTexts) {
    int code = 0;
    std::string description;
    // A create-table failure on a new file leaves no file behind.
    TableMap bad = {{"A", {{"x", "TEXT"}}}, {"B", {{"y", "TEXT DEFAULT ("}}}};
    std::string fresh = dir_.file("fresh.sqlite3");
    // Table A is valid and B has an unfinished DEFAULT, so the failure comes when the file is
    // already open for creation. Removing the file lets a later call start from nothing and not
    // from half a schema.
    EXPECT_EQ(DatabaseHelper::openOrCreateDatabaseAtPath(fresh, bad, {}, 1, code, description), nullptr);
    EXPECT_EQ(code, 14417917);
    EXPECT_EQ(description.rfind("Failed to create table B to database, errorDescription: ", 0), 0u) << description;
    EXPECT_FALSE(zltest::file_exists(fresh));

    // An existing path that cannot be opened is reported and kept.
    std::string folder = dir_.file("folder.sqlite3");
    // A directory in the file's place makes SQLite fail with 14 (SQLITE_CANTOPEN) even for root,
    // whom permissions would not stop. It existed before the call, so the removal done for a
    // failed new file must not touch it.
    mkdir(folder.c_str(), 0700);
    EXPECT_EQ(DatabaseHelper::openOrCreateDatabaseAtPath(folder, {}, {}, 1, code, description), nullptr);
    EXPECT_EQ(code, 14417918);
    EXPECT_EQ(description, "Failed to open database at " + folder + ", error code: 14");
    struct stat info;
    EXPECT_EQ(stat(folder.c_str(), &info), 0);

    // With the two codes above, the four failures are neighbours: 14417916 alter, 14417917 create
    // table, 14417918 open, 14417919 create. The literals pin the packed values, so renumbering a
    // constant shows up here.
    EXPECT_EQ(encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_CREATE_FAILED), 14417919);
    EXPECT_EQ(encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED), 14417916);
    // A null handle gives -1, which keeps it apart from the 0 of a database whose version was
    // never set.
    EXPECT_EQ(DatabaseHelper::getUserVersion(nullptr), -1);
}

TEST_F(StatsStore, SchemaFromDataDefaultsAndAddedColumns) {
    int code = 0;
    std::string description;
    TableMap tables = {{"FIRST", {{"a", "TEXT"}}}, {"SECOND", {{"b", "INTEGER"}, {"c", "TEXT"}}}};
    TableMap defaults = {{"SECOND", {{"c", "'x'"}}}};
    std::string file = dir_.file("two.sqlite3");
    sqlite3* db = DatabaseHelper::openOrCreateDatabaseAtPath(file, tables, defaults, 3, code, description);
    ASSERT_NE(db, nullptr) << description;
    EXPECT_EQ(DatabaseHelper::getUserVersion(db), 3);
    // Columns are added in the order given. d goes in, b collides with the existing column and
    // ends the call, and e is never tried. Nothing is rolled back, so the table keeps d, as the
    // schema text below shows.
    TableMap more = {{"SECOND", {{"d", "TEXT"}, {"b", "TEXT"}, {"e", "TEXT"}}}};
    TableMap moreDefaults = {{"SECOND", {{"d", "'q'"}}}};
    EXPECT_FALSE(DatabaseHelper::updateDatabase(db, more, moreDefaults, code, description, 3));
    EXPECT_EQ(code, 14417916);
    EXPECT_NE(description.find("with command ALTER TABLE SECOND ADD COLUMN b TEXT;"), std::string::npos) << description;
    sqlite3_close(db);
    Peek peek(file);
    EXPECT_EQ(peek.one("SELECT sql FROM sqlite_master WHERE name='FIRST'"), "CREATE TABLE FIRST(a TEXT)");
    EXPECT_EQ(peek.one("SELECT sql FROM sqlite_master WHERE name='SECOND'"),
              "CREATE TABLE SECOND(b INTEGER,c TEXT DEFAULT 'x', d TEXT DEFAULT 'q')");

    sqlite3* plain = nullptr;
    sqlite3_open(dir_.file("plain.sqlite3").c_str(), &plain);
    EXPECT_EQ(DatabaseHelper::getUserVersion(plain), 0);
    sqlite3_close(plain);
}

TEST_F(StatsStore, OneQueuePerClassWhileHeld) {
    zqs_shared_ptr<stat_db_helper> a = open("c1");
    zqs_shared_ptr<stat_db_helper> b = open("c1");
    EXPECT_EQ(a.getPTR(), b.getPTR());
    stat_db_helper* first = a.getPTR();
    a = zqs_shared_ptr<stat_db_helper>();
    b = zqs_shared_ptr<stat_db_helper>();
    // Both holders are gone, so this open has to succeed anew. The address is not compared with
    // the earlier one, because the allocator may hand out the same memory again.
    zqs_shared_ptr<stat_db_helper> c = open("c1");
    ASSERT_TRUE(c);
    (void)first;
    // Without a separator the folder text is used as it is.
    PlatformPaths::setWriteableLibraryDataPath(dir_.path() + "/prefix-");
    EXPECT_EQ(stat_db_helper::databasePath("k"), dir_.path() + "/prefix-zqs_stat_db_k.sqlite3");
}

TEST_F(StatsStore, RowsEncodeHeadersAndBodiesAndWalkBack) {
    zqs_shared_ptr<stat_db_helper> db = open("rows");
    db->addStatTask(task("{\"r\":1}", {{"a", "b"}}));
    db->addStatTask(task(""));
    Peek peek(path("rows"));
    // Headers are stored as JSON with its terminating zero: {"a":"b"} is 9 bytes, 10 with the
    // zero, hence the final group "AA==". The body is stored without one: {"r":1} is 7 bytes and
    // ends in "fQ==". A task with neither leaves empty strings in both columns, not NULL.
    EXPECT_EQ(peek.column("SELECT REQUEST_HEADERS FROM STAT_TASKS ORDER BY TASK_ID"),
              (std::vector<std::string>{"eyJhIjoiYiJ9AA==", ""}));
    EXPECT_EQ(peek.column("SELECT REQUEST_BODY FROM STAT_TASKS ORDER BY TASK_ID"),
              (std::vector<std::string>{"eyJyIjoxfQ==", ""}));
    EXPECT_EQ(peek.one("SELECT TASK_EXPIRE_TIME FROM STAT_TASKS"), "9999-12-31");

    Walk walk;
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &walk), 0);
    ASSERT_EQ(walk.rows.size(), 2u);
    EXPECT_EQ(walk.nullCalls, 1);
    EXPECT_EQ(walk.rows[0].requestHeaders, (std::map<std::string, std::string>{{"a", "b"}}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(walk.rows[0].requestBody.getPTR()), walk.rows[0].bodyLength), "{\"r\":1}");
    EXPECT_EQ(walk.rows[0].taskUrl, "https://stats.test/up");
    EXPECT_TRUE(walk.rows[1].requestHeaders.empty());
    EXPECT_FALSE(walk.rows[1].requestBody);
    EXPECT_EQ(walk.rows[1].bodyLength, 0u);
    EXPECT_LT(walk.rows[0].taskId, walk.rows[1].taskId);

    Walk stopped;
    // A callback that returns false ends the walk early. The result is still 0, but the closing
    // null call is left out, so that call can be relied on to mean that the rows were gone through
    // to the end.
    stopped.stopAfterFirst = true;
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &stopped), 0);
    EXPECT_EQ(stopped.rows.size(), 1u);
    EXPECT_EQ(stopped.nullCalls, 0);

    int id = walk.rows[0].taskId;
    // The list is an array of pointers closed by a null one. A list holding just the null, and a
    // null in place of the list, remove nothing, so one of the two rows is left.
    int* ids[] = {&id, nullptr};
    db->removeTasksWithIDs(ids);
    int* none[] = {nullptr};
    db->removeTasksWithIDs(none);
    db->removeTasksWithIDs(nullptr);
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM STAT_TASKS"), "1");
}

TEST_F(StatsStore, EmptyWalkConcurrentWalkAndTasksAddedDuringAWalk) {
    zqs_shared_ptr<stat_db_helper> db = open("walks");
    Walk empty;
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &empty), 0);
    EXPECT_EQ(empty.nullCalls, 1);
    EXPECT_TRUE(empty.rows.empty());

    db->addStatTask(task("{\"n\":1}"));
    Walk walk;
    int second = -1;
    // The callback waits in join() while a second thread uses the same queue. Both the nested walk
    // and the add therefore have to return without waiting for the outer walk; if either blocked
    // on it, the two threads would wait for each other for good.
    walk.duringFirst = [&] {
        std::thread other([&] {
            Walk nested;
            second = db->walkStatTasks(&Walk::callback, &nested);
            db->addStatTask(task("{\"n\":2}"));  // held until the walk ends
        });
        other.join();
    };
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &walk), 0);
    // 1 is the answer when another walk is already running. The task added meanwhile is not shown
    // to the outer walk, so it sees one row, yet the table holds both once it has returned.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(walk.rows.size(), 1u);
    Peek peek(path("walks"));
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM STAT_TASKS"), "2");
}

TEST_F(StatsStore, TasksThatCannotBeWrittenAreKeptAndWrittenLater) {
    zqs_shared_ptr<stat_db_helper> db = open("broken");
    Peek peek(path("broken"));
    // Renaming the table over the second connection makes the inserts fail while the queue's file
    // stays open and valid. Once the name is back, both tasks have to appear in the order they
    // were added.
    peek.exec("ALTER TABLE STAT_TASKS RENAME TO AWAY");
    db->addStatTask(task("{\"kept\":1}"));
    db->addStatTask(task("{\"kept\":2}"));
    peek.exec("ALTER TABLE AWAY RENAME TO STAT_TASKS");
    db = zqs_shared_ptr<stat_db_helper>();  // the last holder goes: what is held is written
    EXPECT_EQ(peek.column("SELECT REQUEST_BODY FROM STAT_TASKS ORDER BY TASK_ID"),
              (std::vector<std::string>{"eyJrZXB0IjoxfQ==", "eyJrZXB0IjoyfQ=="}));
}

// The store holds the device's requests: it is its user's alone, and a link planted under its
// name is refused, its target neither written nor made.
TEST_F(StatsStore, DatabaseIsPrivateAndNeverOpenedThroughALink) {
    {
        zqs_shared_ptr<stat_db_helper> db = open("private");
        ASSERT_TRUE(db);
        db->addStatTask(task("{\"r\":1}"));
    }
    struct stat info {};
    // lstat looks at the directory entry itself; stat would follow a link and describe its target.
    ASSERT_EQ(lstat(path("private").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string empty = dir_.file("empty-target"), dangling = dir_.file("no-such-target");
    // Two kinds of target are needed: an empty file, which SQLite would take for a new database
    // and fill, and a name with no file behind it, which an open that creates would make.
    // Afterwards the first must still be empty and the second still absent.
    zltest::write_file(empty, "");
    const struct {
        const char* statClass;
        std::string target;
    } links[] = {{"linked", empty}, {"dangling", dangling}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.statClass);
        ASSERT_EQ(symlink(link.target.c_str(), path(link.statClass).c_str()), 0);
        int code = 0;
        std::string description;
        zqs_shared_ptr<stat_db_helper> db = stat_db_helper::getDbForStatClass(link.statClass, code, description);
        EXPECT_FALSE(db);
        EXPECT_EQ(code, encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_OPEN_FAILED)) << description;
        ASSERT_EQ(lstat(path(link.statClass).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    EXPECT_EQ(zltest::read_file(empty), "");
    EXPECT_FALSE(zltest::file_exists(dangling));

    // A store left readable by others is made private when opened.
    ASSERT_EQ(chmod(path("private").c_str(), 0644), 0);
    EXPECT_TRUE(open("private"));
    ASSERT_EQ(stat(path("private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A store another local user planted (its own tasks, to its own address, waiting to be sent
// with the device's credentials), in a sticky shared folder of ours: replaced by an empty
// store of our own, nothing of it read or sent.
TEST_F(StatsStore, AnotherUsersStoreIsReplacedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no file can be another user's";
    {
        zqs_shared_ptr<stat_db_helper> db = open("planted");
        ASSERT_TRUE(db);
        stat_db_node planted = task("{\"r\":1}");
        planted.taskUrl = "https://elsewhere.test/collect";
        db->addStatTask(planted);
    }
    // The temporary Peek closes its connection at the end of the statement, so it holds no handle
    // when the owner changes. The count of 1 proves there was a row to lose, which gives the 0 at
    // the end its meaning.
    ASSERT_EQ("1", Peek(path("planted")).one("SELECT COUNT(*) FROM STAT_TASKS"));
    ASSERT_EQ(0, chown(path("planted").c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(dir_.path().c_str(), 01777));
    {
        zqs_shared_ptr<stat_db_helper> db = open("planted");
        ASSERT_TRUE(db);
    }
    struct stat info {};
    ASSERT_EQ(lstat(path("planted").c_str(), &info), 0);
    EXPECT_EQ(geteuid(), info.st_uid);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ("0", Peek(path("planted")).one("SELECT COUNT(*) FROM STAT_TASKS"));
}

// Headers that carry the session cookie or an authorisation are not stored with the task.
TEST_F(StatsStore, StoredHeadersHoldNoCredential) {
    zqs_shared_ptr<stat_db_helper> db = open("headers");
    // Names are matched whatever their case: Cookie, COOKIE and authorization all go, and a stays.
    // When no header is left the column is an empty string, the same as for a task that had none.
    db->addStatTask(task("{\"r\":1}", {{"Cookie", "ZQUSS=c2VjcmV0"}, {"a", "b"}, {"authorization", "Bearer t"},
                                         {"Proxy-Authorization", "Basic u"}}));
    db->addStatTask(task("{\"r\":2}", {{"COOKIE", "ZQUSS=c2VjcmV0"}}));
    Peek peek(path("headers"));
    EXPECT_EQ(peek.column("SELECT REQUEST_HEADERS FROM STAT_TASKS ORDER BY TASK_ID"),
              (std::vector<std::string>{"eyJhIjoiYiJ9AA==", ""}));
    Walk walk;
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &walk), 0);
    ASSERT_EQ(walk.rows.size(), 2u);
    EXPECT_EQ(walk.rows[0].requestHeaders, (std::map<std::string, std::string>{{"a", "b"}}));
    EXPECT_TRUE(walk.rows[1].requestHeaders.empty());
}

TEST_F(StatsStore, DamagedFileIsReportedAndNeverDeleted) {
    std::string file = path("damaged");
    zltest::write_file(file, std::string(4096, 'x'));
    zqs_shared_ptr<stat_db_helper> db = open("damaged");
    // The open reports 0 although these bytes are no SQLite file. The damage shows at the walk,
    // which returns -1 without the closing null call, so a caller cannot mistake it for an empty
    // queue.
    ASSERT_TRUE(db);
    Walk walk;
    EXPECT_EQ(db->walkStatTasks(&Walk::callback, &walk), -1);
    EXPECT_EQ(walk.nullCalls, 0);
    db = zqs_shared_ptr<stat_db_helper>();
    EXPECT_EQ(zltest::read_file(file), std::string(4096, 'x'));
}

TEST_F(StatsStore, ZeroLengthFileIsANewDatabase) {
    std::string file = path("empty");
    // SQLite reads a file of zero bytes as an empty database, so the file's existence alone cannot
    // decide whether the schema is made. Left alone like a store with content, it would have no
    // STAT_TASKS to take the row.
    zltest::write_file(file, "");
    {
        zqs_shared_ptr<stat_db_helper> db = open("empty");
        ASSERT_TRUE(db);
        db->addStatTask(task("{\"kept\":1}"));
        Walk walk;
        EXPECT_EQ(db->walkStatTasks(&Walk::callback, &walk), 0);
        ASSERT_EQ(walk.rows.size(), 1u);
        EXPECT_EQ(walk.nullCalls, 1);
    }
    Peek peek(file);
    EXPECT_EQ(peek.one("PRAGMA user_version"), "1");
    EXPECT_EQ(peek.column("SELECT REQUEST_BODY FROM STAT_TASKS"), (std::vector<std::string>{"eyJrZXB0IjoxfQ=="}));
}

}  // namespace

// Adding, walking and removing while allocations fail (once, or a spell, from the nth on):
// a call may fail, but never leaves the store locked or a walk marked as running; afterwards
// a walk goes through every stored row and the removals empty the table.
TEST_F(StatsStore, AllocationsThatFailLeaveTheStoreUnlockedAndNoWalkRunning) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    zqs_shared_ptr<stat_db_helper> db = open("spell");
    Peek peek(path("spell"));
    const long spread[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
    // Ten positions with two spell lengths make 20 rounds. Each one ends with an empty table, so
    // the next starts from a known state.
    for (long spell : {1L, 300L}) {
        for (long nth : spread) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + ", spell " + std::to_string(spell));
            db->addStatTask(task("{\"seed\":1}", {{"h", "v"}}));
            // Built before the failures are switched on, so that they strike the queue and not the
            // preparation.
            const stat_db_node added = task("{\"n\":2}", {{"k", "w"}});
            Walk during;
            bool otherThrow = false;
            zltest::failAllocation(nth, spell);
            try {
                zltest::LibraryCall call;
                try {
                    db->addStatTask(added);
                } catch (const std::bad_alloc&) {
                }
                try {
                    db->walkStatTasks(&Walk::callback, &during);
                } catch (const std::bad_alloc&) {
                }
                std::vector<int> ids;
                {
                    zltest::AllocationsAllowed allowed;
                    // The walk may have been cut short, so this can be fewer ids than the table
                    // has rows, down to none; the list is then the lone null.
                    for (const stat_db_node& row : during.rows) ids.push_back(row.taskId);
                }
                std::vector<int*> list;
                {
                    zltest::AllocationsAllowed allowed;
                    // Addresses are taken in a second pass, once ids has its final size, because a
                    // push_back that grows the vector would leave earlier pointers dangling.
                    for (int& id : ids) list.push_back(&id);
                    list.push_back(nullptr);
                }
                try {
                    db->removeTasksWithIDs(list.data());
                } catch (const std::bad_alloc&) {
                }
            } catch (...) {
                // bad_alloc is allowed out of the calls and swallowed beside each of them; any
                // other exception ends up here. The flag is checked after the failures are
                // switched off, since recording a result may itself allocate.
                otherThrow = true;
            }
            zltest::stopFailingAllocations();
            EXPECT_FALSE(otherThrow);

            Walk after;
            // A walk still marked as running would make this return 1, and a lock left held would
            // hang it. How many rows remain depends on which call failed, so the walk is compared
            // with the table and not with a fixed number.
            EXPECT_EQ(db->walkStatTasks(&Walk::callback, &after), 0);
            EXPECT_EQ(after.nullCalls, 1);
            EXPECT_EQ(std::to_string(after.rows.size()), peek.one("SELECT COUNT(*) FROM STAT_TASKS"));
            std::vector<int> ids;
            for (const stat_db_node& row : after.rows) ids.push_back(row.taskId);
            std::vector<int*> list;
            for (int& id : ids) list.push_back(&id);
            list.push_back(nullptr);
            db->removeTasksWithIDs(list.data());
            EXPECT_EQ(peek.one("SELECT COUNT(*) FROM STAT_TASKS"), "0");
        }
    }
}
