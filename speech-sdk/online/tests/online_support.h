#pragma once
// Shared pieces of the tests that talk to the fake services: the CA bundle setting pointed at
// the test's own CA, a listener that records what a streaming task reports, and the chunk
// frames of the streaming protocol.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "fake_server.h"
#include "temp_dir.h"
#include "../../runtime/tests/thread_test_support.h"

namespace zqsonline {

// Trusts one fake CA for the lifetime of the object.
class TrustedCa {
public:
    explicit TrustedCa(const zltest::FakeCa& ca) {
        path_ = dir_.file("ca.pem");
        ca.write_ca_file(path_);
        zqs::Networking::zqs_network_settings::setCABundlePath(path_);
    }
    ~TrustedCa() { zqs::Networking::zqs_network_settings::setCABundlePath(""); }

private:
    zltest::TempDir dir_;
    std::string path_;
};

struct Heard {
    int errorCode;
    int httpStatus;
    std::string data;
    std::string description;
};

class Recorder {
public:
    void add(const Heard& heard) {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(heard);
    }
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_.size();
    }
    std::string data() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const Heard& h : heard_) all += h.data;
        return all;
    }

    // The listener: userData is a zqs_shared_ptr<Recorder>.
    static void listener(zqs::Memory::zqs_shared_ptr<zqs::Networking::zqs_http_request_maker>& task,
                         zqs::Memory::zqs_shared_ptr<zqs::Networking::zqs_HttpResponse>& response,
                         zqs::Memory::zqs_shared_ptr_base* userData) {
        if (!task || !response || !userData) return;
        Recorder* recorder = static_cast<zqs::Memory::zqs_shared_ptr<Recorder>*>(userData)->getPTR();
        recorder->add({response->_errorCode, response->_httpStatus,
                       std::string(response->_data.getPTR(), static_cast<size_t>(response->_dataSize - 1)),
                       response->_errorDescription});
    }

private:
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

// One chunk frame: the 4-byte little-endian count of the type byte and payload, then both.
inline std::string chunkFrame(unsigned char type, const std::string& payload) {
    uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    return bytes + static_cast<char>(type) + payload;
}

// Splits a stream of chunk frames; stops at a frame that is not complete.
inline std::vector<std::string> chunkFrames(const std::string& stream) {
    std::vector<std::string> out;
    size_t at = 0;
    while (stream.size() - at >= 5) {
        uint32_t counted = 0;
        for (int i = 0; i < 4; ++i) counted |= static_cast<uint32_t>(static_cast<unsigned char>(stream[at + i])) << (8 * i);
        if (stream.size() - at - 4 < counted) break;
        out.push_back(stream.substr(at, 4 + counted));
        at += 4 + counted;
    }
    return out;
}

}  // namespace zqsonline
