#include "fake_server.h"
#include "fake_ca_impl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zltest {

namespace {

// Header names match without regard to case. The sizes are compared first because std::equal reads
// as many characters from b as a has.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return tolower(x) == tolower(y); });
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both certificates because some values are computed from them: "hash" from
    // the subject's public key, "keyid" from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("certificate extension failed");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller owns. Its extensions must be added before it is
// signed, since the signature covers them. Without an issuer it names itself as issuer, as a root
// does.
X509* new_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, long serial) {
    X509* cert = X509_new();
    // Version numbers start at zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until 24 hours from now, which leaves room for a client clock that
    // runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

// ---- FakeRequest

std::string FakeRequest::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (same_name(h.first, name)) return h.second;
    }
    return std::string();
}

bool FakeRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// ---- FakeCa

FakeCa::FakeCa(const std::vector<std::string>& server_names) : impl_(new Impl) {
    Impl& m = *impl_;
    m.ca_key = new_key();
    m.ca_cert = new_cert("zltest fake CA", m.ca_key, nullptr, 1);
    add_extension(m.ca_cert, m.ca_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(m.ca_cert, m.ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be in place before the server certificate is built, whose authority key identifier is
    // taken from it.
    add_extension(m.ca_cert, m.ca_cert, NID_subject_key_identifier, "hash");
    X509_sign(m.ca_cert, m.ca_key, EVP_sha256());

    m.server_key = new_key();
    std::string first = server_names.empty() ? std::string("localhost") : server_names.front();
    m.server_cert = new_cert(first, m.server_key, m.ca_cert, 2);
    std::string alt;
    for (const std::string& name : server_names) {
        in_addr address;
        if (!alt.empty()) alt += ",";
        alt += (inet_pton(AF_INET, name.c_str(), &address) == 1 ? "IP:" : "DNS:") + name;
    }
    add_extension(m.server_cert, m.ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(m.server_cert, m.ca_cert, NID_ext_key_usage, "serverAuth");
    add_extension(m.server_cert, m.ca_cert, NID_authority_key_identifier, "keyid");
    // With no names there is no such extension, and the certificate carries only the common name
    // localhost.
    if (!alt.empty()) add_extension(m.server_cert, m.ca_cert, NID_subject_alt_name, alt);
    X509_sign(m.server_cert, m.ca_key, EVP_sha256());
    ca_pem_ = to_pem(m.ca_cert);
}

FakeCa::~FakeCa() {
    X509_free(impl_->server_cert);
    EVP_PKEY_free(impl_->server_key);
    X509_free(impl_->ca_cert);
    EVP_PKEY_free(impl_->ca_key);
}

bool FakeCa::write_ca_file(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ca_pem_;
    return static_cast<bool>(out);
}

// ---- FakeServer

struct FakeServer::Impl {
    std::unique_ptr<httplib::Server> server;
};

FakeServer::FakeServer() : impl_(new Impl) {
    impl_->server.reset(new httplib::Server());
    start();
}

FakeServer::FakeServer(const FakeCa& ca) : impl_(new Impl), tls_(true) {
    impl_->server.reset(new httplib::SSLServer(ca.impl().server_cert, ca.impl().server_key));
    start();
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
    httplib::Server& server = *impl_->server;
    // Runs on httplib's worker threads, possibly several at once, so shared state is reached only
    // through methods that lock. The request is recorded before the delay, and a test can see it
    // while the reply is still held back.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest request;
        request.method = req.method;
        request.path = req.path;
        size_t question = req.target.find('?');
        if (question != std::string::npos) request.query = req.target.substr(question + 1);
        for (const auto& h : req.headers) request.headers.emplace_back(h.first, h.second);
        request.body = req.body;
        FakeReply reply = answer(request);
        pause(reply.delay_ms);
        res.status = reply.status;
        for (const auto& h : reply.headers) res.set_header(h.first, h.second);
        // A negative cut_after sends the whole body; zero or more sends that many bytes and then
        // breaks off.
        if (reply.cut_after < 0) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        size_t keep = std::min(static_cast<size_t>(reply.cut_after), reply.body.size());
        std::string body = reply.body;
        int stall = reply.stall_ms;
        // One byte more than the body is promised, so the reply is short even when cut_after
        // covers all of it. A 12-byte body cut after 5 announces 13 bytes and sends 5. The body is
        // captured by value because the provider runs after this handler has returned.
        res.set_content_provider(
            body.size() + 1, reply.content_type,
            [this, body, keep, stall](size_t, size_t, httplib::DataSink& sink) {
                if (keep) sink.write(body.data(), keep);
                pause(stall);
                return false;  // drops the connection before the promised length
            });
    };
    // Every path goes to the same handler, so paths can be given replies after the server has
    // started; the choice is made in answer.
    const char* any = R"(.*)";
    server.Get(any, handle);
    server.Post(any, handle);
    server.Put(any, handle);
    server.Delete(any, handle);
    server.Patch(any, handle);
    server.Options(any, handle);
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: no port");
    // The server is handed over once its workers have all started, so that a test counting the
    // process's threads finds them there from its first count on.
    server.new_task_queue = [this] {
        // The pool starts its threads in its constructor, so serving_ is set only after that.
        // httplib takes ownership of the returned queue.
        httplib::TaskQueue* workers = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
        {
            std::lock_guard<std::mutex> lock(lock_);
            serving_ = true;
        }
        changed_.notify_all();
        return workers;
    };
    // The reference stays valid for the thread's life because stop joins it before impl_ is
    // destroyed.
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return serving_; });
}

void FakeServer::stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A second call returns at once, so the destructor can follow an explicit stop.
        if (stopping_) return;
        stopping_ = true;
    }
    // Wakes the handlers held in pause before the server is stopped; otherwise the join would have
    // to wait for their delays to run out.
    changed_.notify_all();
    impl_->server->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeServer::pause(int ms) const {
    if (ms <= 0) return;
    std::unique_lock<std::mutex> lock(lock_);
    // Waits on stopping_ instead of sleeping, so stop can cut it short. The lock is released
    // during the wait, and other requests go on meanwhile.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

std::string FakeServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::on(const std::string& path, FakeHandler handler) {
    std::lock_guard<std::mutex> lock(lock_);
    handlers_[path] = std::move(handler);
}

void FakeServer::reply(const std::string& path, FakeReply reply) {
    on(path, [reply](const FakeRequest&) { return reply; });
}

void FakeServer::script(const std::string& path, std::vector<FakeReply> replies) {
    // At least one reply is needed, or replies.size() - 1 in the handler would wrap around.
    if (replies.empty()) replies.push_back(FakeReply{});
    // Shared, because answer copies the handler for each request and the copies must advance one
    // position; atomic, because they may run at once. Three replies are given in order, and the
    // third is repeated from then on.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    on(path, [replies, next](const FakeRequest&) { return replies[std::min(next->fetch_add(1), replies.size() - 1)]; });
}

FakeReply FakeServer::answer(const FakeRequest& request) {
    // Copied under the lock, so on may replace the entry while this handler is still running.
    FakeHandler handler;
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
        auto it = handlers_.find(request.path);
        if (it != handlers_.end()) handler = it->second;
    }
    // Signalled before the handler runs, so wait_for_requests can return while the reply is still
    // being made.
    changed_.notify_all();
    // Outside the lock: a handler may use the server (count, requests) itself.
    return handler ? handler(request) : FakeReply{404, "not found"};
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

size_t FakeServer::count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const FakeRequest& r) { return r.path == path; }));
}

bool FakeServer::wait_for_requests(size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(lock_);
    // Counts the requests recorded since the last clear_requests, for whatever path.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

void FakeServer::clear_requests() {
    std::lock_guard<std::mutex> lock(lock_);
    requests_.clear();
}

}  // namespace zltest
