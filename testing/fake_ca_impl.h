#pragma once
// The keys and certificates behind zltest::FakeCa, for the fake servers that serve TLS.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "fake_server.h"

namespace zltest {

struct FakeCa::Impl {
    EVP_PKEY* ca_key = nullptr;
    X509* ca_cert = nullptr;
    EVP_PKEY* server_key = nullptr;
    X509* server_cert = nullptr;
};

}  // namespace zltest
