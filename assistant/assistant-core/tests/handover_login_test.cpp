// A hand-over from the companion app gives the main object its cookie, which then logs in to
// the push channel. main() moves the process into a network namespace of its own (before any
// thread starts) with a "wlan0" for the hand-over's threads; nothing leaves the namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ZLumoSDK.h"
#include "fake_pomelo_server.h"
#include "fake_server.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "smart_multcast_ctrl.h"
#include "temp_dir.h"
#include "zlumo.h"
#include "zlumo_link_util.h"
#include "zlumo_middle_im_socket.h"

namespace {

using namespace zlumo;
using Clock = std::chrono::steady_clock;

// Stays empty when the namespace is ready. Otherwise it holds the reason, and g_skip decides how
// the test reports it: true gives a skip (no root), false gives a failure (root was there but a
// step failed).
std::string g_unavailable;
bool g_skip = false;

const char* const kIv = "fedcba9876543210";
const char* const kKey = "0123456789abcdef";

// True only when the shell command exits with status 0; its output is discarded, so the caller has
// to name the step that failed.
bool run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

void make_namespace() {
    if (geteuid() != 0) {
        g_skip = true;
        g_unavailable = "needs root to make a network namespace";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        g_unavailable = std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno);
        return;
    }
    // The order matters. A new namespace starts with loopback down, and the fake servers are
    // reached on 127.0.0.1. Both ends of the veth pair must be up before wlan0 has a carrier, and
    // the kernel refuses the multicast route while wlan0 is still down.
    for (const char* step : {"ip link set lo up", "ip link add wlan0 type veth peer name zlpeer0",
                             "ip addr add 10.38.0.2/24 dev wlan0", "ip link set wlan0 up", "ip link set zlpeer0 up",
                             "ip route add 239.0.0.0/8 dev wlan0"}) {
        if (!run(step)) {
            g_unavailable = std::string("network set-up failed: ") + step;
            return;
        }
    }
}

// Base64(AES-128-CBC(record)) as the companion app sends it: 8 unread bytes, then the id and
// the cookie, each after its length byte.
std::string sealed_record(const std::string& id, const std::string& zquss) {
    std::string bytes(8, '\x5a');
    // The length is one byte, so an id or cookie longer than 255 bytes would be cut to a wrong
    // length here.
    bytes += static_cast<char>(id.size());
    bytes += id;
    bytes += static_cast<char>(zquss.size());
    bytes += zquss;
    // CBC needs whole 16-byte blocks, so this rounds up with zero bytes. For "acct-1" and
    // "hand-cookie-1" the record is 8+1+6+1+13 = 29 bytes, and (29+15)/16*16 gives 32. A record
    // that already fills its blocks gets no extra one.
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    CRijndael cipher;
    cipher.MakeKey(reinterpret_cast<const unsigned char*>(kKey), reinterpret_cast<const unsigned char*>(kIv), 16, 16);
    std::string out(bytes.size(), '\0');
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(bytes.data()), reinterpret_cast<unsigned char*>(&out[0]),
                   bytes.size(), CRijndael::CBC);
    return base64_encode(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

// Connects (the server thread may still be opening its socket), sends, reads until closed.
std::string hand_over(const std::string& message) {
    // This limit covers connecting only; the read below has its own. The result is empty both when
    // no connection was made in time and when the peer closed without answering.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(kLinkTcpPort);
        inet_pton(AF_INET, "10.38.0.2", &peer.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        std::string reply;
        const auto bound = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < bound) {
            pollfd p{fd, POLLIN, 0};
            // The short poll lets the loop look at its deadline again even if the peer stays
            // silent and keeps the connection open.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        return reply;
    }
    return "";
}

// Lets the test thread block until the SDK reports a successful login. The flag is set under
// m_lock and never cleared, so one success is enough, whatever events follow it.
class LoginWatcher : public IZLumoSDKCallback {
public:
    void on_event(ZLumoMessage&) override {}
    void on_login_event(ZLumoMessage& m) override {
        // Starts at a value other than 0, so that a status left unset does not count as a login.
        int status = -1;
        m.get_parameter(ZLUMO_PARAM_KEY_USER_LOGIN_STATUS, status);
        std::lock_guard<std::mutex> g(m_lock);
        if (m.get_name() && std::string(m.get_name()) == ZLUMO_CALLBACK_USER_LOGIN && status == 0) m_logged_in = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate is tested before sleeping, so a login that arrived before this call is not
        // missed. Returns false if none comes within 20 seconds.
        return m_changed.wait_for(g, std::chrono::seconds(20), [&] { return m_logged_in; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_logged_in = false;
};

TEST(HandOverLogin, CookieFromTheCompanionAppIsStoredAndLogsIn) {
    if (g_skip) GTEST_SKIP() << g_unavailable;
    ASSERT_TRUE(g_unavailable.empty()) << g_unavailable;
    zltest::TempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer auth{ca};
    zltest::FakePomeloServer push;
    push.on("connector.connector_handler.login",
            [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); });
    push.on("connector.connector_handler.request", [](const std::string&) {
        return std::optional<std::string>("{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}");
    });
    // The token reply sends the client on to the fake push server, so that server must already
    // exist and know its port.
    auth.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"t\",\"host\":\"127.0.0.1\",\"port\":" +
                                   std::to_string(push.port()) + "}]}}"});
    ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
    Global* g = Global::get_instance();
    g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
    g->set_parameter(ZLUMO_REQUEST_LOGIN_TOKEN_URL, auth.base_url() + "/token");
    g->set_parameter(ZLUMO_APPID, std::string("12"));
    g->set_parameter(ZLUMO_DEVICEID, std::string("dev-1"));
    // Starts without a cookie, so the one read back later can only have come from the hand-over.
    g->set_parameter(ZLUMO_USER_ZQUSS, std::string());
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
    LumoLog::m_bSupport_DebugLog = true;
    LumoLog::m_bWriteToConsole = false;
    LoginWatcher app;
    // A fresh device: a record a repeat of this test took before is new again.
    SmartMultcastCtrl::get_instance()->forget_taken_records();
    ZLumoSDK* sdk = ZLumoSDK::get_instance();
    sdk->set_event_lisner(&app);

    // Without the key the hand-over is refused; a later command brings the key and the
    // threads already running pick it up.
    ZLumoMessage match;
    match.set_name(ZLUMO_CMD_DEVICE_MATCH);
    // Any value but 0 would do: the check below then proves that post() wrote the result.
    int result = 7;
    sdk->post(match, &result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(SmartMultcastCtrl::get_instance()->running());
    EXPECT_EQ("", hand_over(sealed_record("acct-1", "hand-cookie-1")));
    // The application gives them as "config.json" members, in hexadecimal.
    auto hex = [](const char* bytes) {
        std::string out;
        char two[3];
        for (const char* p = bytes; *p; ++p) {
            // The cast keeps a byte above 0x7f from being sign-extended into more than two digits.
            // '0' becomes "30" and 'f' becomes "66", so each 16-byte value gives 32 digits.
            snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
            out += two;
        }
        return out;
    };
    ASSERT_TRUE(zltest::write_file(dir.file("config.json"), "{\"debug_switch\": 1, \"device_match_key\": \"" + hex(kKey) +
                                                                "\", \"device_match_iv\": \"" + hex(kIv) + "\"}"));
    g->read_config_json_params(dir.path() + "/");
    sdk->post(match, &result);
    EXPECT_EQ(0, result);

    // The acknowledgement is encrypted with the same key and IV, so a match also shows that both
    // were decoded properly from the hexadecimal members.
    EXPECT_EQ(encryt("10000", 5, kIv, 16, kKey, 16), hand_over(sealed_record("acct-1", "hand-cookie-1")));
    // Wait first: the checks below read what the hand-over and login leave behind.
    ASSERT_TRUE(app.wait());
    std::string cookie;
    g->get_parameter(ZLUMO_USER_ZQUSS, cookie);
    EXPECT_EQ("hand-cookie-1", cookie);
    EXPECT_EQ("hand-cookie-1", zltest::read_file(dir.file("zquss.log")));
    // One request in total, so the refused hand-over did not start a login.
    EXPECT_EQ(1u, auth.count("/token"));
    const std::string log = zltest::read_file(dir.file("tarven.log"));
    EXPECT_EQ(std::string::npos, log.find("hand-cookie-1"));
    // Shows that the log really was written; without this, an empty or absent file would satisfy
    // the check above.
    EXPECT_NE(std::string::npos, log.find("APPID:12"));

    ZLumoMiddleImSocket::get_instance(5)->disConnect();
    SmartMultcastCtrl::get_instance()->stop_multcast_ctrl();
    sdk->release();
    ThreadPoolDispatcher::destory();
    LumoLog::m_bSupport_DebugLog = false;
    LumoLog::get_instance()->set_write_folder("", "");
    // Global outlives the test, and a repeat in the same process needs the key and IV gone again
    // for its refused first hand-over.
    for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_REQUEST_LOGIN_TOKEN_URL, ZLUMO_USER_ZQUSS, ZLUMO_LINK_AES_CBC_IV,
                            ZLUMO_LINK_AES_CBC_KEY}) {
        g->set_parameter(key, std::string());
    }
}

}  // namespace

// A failed set-up does not stop the program here; the test reads the stored reason and reports it.
int main(int argc, char** argv) {
    // Before any thread: every thread made later inherits the namespace.
    make_namespace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
