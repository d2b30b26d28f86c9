/*
 * Checks the request and response records without any network: their starting values, how the
 * response buffer grows, which appends are refused, whether URL text is copied or shared, and what
 * cancelling does. Each test makes its records through their factory functions and reads the
 * fields directly. The cancel hook is a plain function, so it reports back through two globals
 * that the last test reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/utility/Networking/zqs_HttpRequest.h"
#include "log_capture.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;

TEST(HttpRecords, NewRecordsHaveTheirInitialValues) {
    HttpResponsePtr response = zqs_HttpResponse::alloc();
    // An empty response already counts its terminating zero, so the size starts at 1 and not 0.
    EXPECT_EQ(response->_dataSize, 1);
    ASSERT_NE(response->_data.getPTR(), nullptr);
    EXPECT_EQ(response->_data.getPTR()[0], 0);
    EXPECT_EQ(response->_httpStatus, 200);
    EXPECT_EQ(response->_errorCode, 0);
    EXPECT_TRUE(response->_errorDescription.empty());
    EXPECT_TRUE(response->_headers.empty());

    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(std::string("https://a/b"));
    EXPECT_TRUE(request->_hostUrl.empty());
    EXPECT_EQ(request->_connectionType, 0);
    EXPECT_EQ(request->_timeout, -1);
    EXPECT_EQ(request->_bodyLength, 0);
    EXPECT_TRUE(request->_headers.empty());
    EXPECT_FALSE(request->isCancelled());
}

TEST(HttpRecords, AppendsKeepExactSizeAndTerminatingZero) {
    HttpResponsePtr response = zqs_HttpResponse::alloc();
    zqs_shared_ptr<char> before = response->_data;  // a holder of the old block keeps it valid
    response->receive_new_data("ab", 2);
    response->receive_new_data("cd", 2);
    // 1 + 2 + 2: the terminating zero is counted once and stays last, so an append adds just its
    // own length.
    EXPECT_EQ(response->_dataSize, 5);
    EXPECT_EQ(std::string(response->_data.getPTR(), 5), std::string("abcd\0", 5));
    EXPECT_EQ(before.getPTR()[0], 0);
}

TEST(HttpRecords, RefusedAppendsLeaveTheResponseUnchanged) {
    zqsonline::LogCapture log;
    HttpResponsePtr response = zqs_HttpResponse::alloc();
    response->receive_new_data("ab", 0);
    response->receive_new_data(nullptr, 3);
    EXPECT_EQ(response->_dataSize, 1);
    EXPECT_TRUE(log.contains("[ASRResponse::receive_new_data] data is NULL or len is 0"));

    // A second capture keeps the message logged above out of this check. With an error code set,
    // valid bytes are refused too, but silently.
    zqsonline::LogCapture quiet;
    response->_errorCode = ZQS_HTTP_ERROR_NO_MEMORY;
    response->receive_new_data("xy", 2);
    EXPECT_EQ(response->_dataSize, 1);
    EXPECT_FALSE(quiet.contains("receive_new_data"));
}

TEST(HttpRecords, UrlTextIsCopiedButSharedBufferIsShared) {
    std::string text = "https://host/path";
    HttpRequestPtr copied = zqs_HttpRequest::requestWithUrl(text);
    text[0] = 'X';
    EXPECT_STREQ(copied->_url.getPTR(), "https://host/path");

    char* raw = new char[8];
    // Seven characters and the terminating zero fill the 8 bytes exactly.
    strcpy(raw, "http://");
    zqs_shared_ptr<char> buffer(raw, &zqs_shared_ptr<char>::arrayDestructor);
    HttpRequestPtr shared = zqs_HttpRequest::requestWithUrl(buffer);
    EXPECT_EQ(shared->_url.getPTR(), raw);
}

namespace {
int g_hookCalls = 0;
bool g_hookSawTarget = false;
void hook(zqs::Memory::zqs_shared_ptr_base* target) {
    ++g_hookCalls;
    // The cast holds only for a target that really is a zqs_shared_ptr<int>; the null checks come
    // first so that nothing empty is dereferenced.
    g_hookSawTarget = target && static_cast<zqs_shared_ptr<int>*>(target)->getPTR() &&
                      *static_cast<zqs_shared_ptr<int>*>(target)->getPTR() == 42;
}
}  // namespace

TEST(HttpRecords, CancelSetsTheFlagForGoodAndRunsTheHookEachTime) {
    HttpRequestPtr plain = zqs_HttpRequest::requestWithUrl(std::string("u"));
    plain->cancel();
    plain->cancel();
    EXPECT_TRUE(plain->isCancelled());

    HttpRequestPtr hooked = zqs_HttpRequest::requestWithUrl(std::string("u"));
    zqs_shared_ptr<int> value(new int(42));
    hooked->_cancelHook = &hook;
    hooked->_cancelHookTarget = value.getRefPtr();
    g_hookCalls = 0;
    hooked->cancel();
    hooked->cancel();
    EXPECT_EQ(g_hookCalls, 2);
    EXPECT_TRUE(g_hookSawTarget);
    EXPECT_TRUE(hooked->isCancelled());
}
