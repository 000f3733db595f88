#pragma once
// Throwaway certificates for tests of TLS connections to the dev backend, made at test time with
// the OpenSSL API (nothing is kept in the repository): a certificate authority, and server
// certificates it issues for chosen host names and addresses. Header-only; throws on failure.
//
//   test_tls::TestCa ca("Test CA");
//   ca.write_certificate(dir / "ca.pem");                       // the trust anchor for SSL_CERT_FILE
//   ca.add_to_hashed_directory(dir / "certs");                  // ... or for SSL_CERT_DIR
//   ca.issue_server({"localhost", "127.0.0.1"}, dir / "cert.pem", dir / "key.pem");
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_tls {

namespace detail {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

inline Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

inline bool is_ip_literal(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// A certificate for `key` named `common_name`, signed by issuer (itself when issuer is null),
// with the given X509v3 extensions (OpenSSL's configuration syntax).
inline Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      long serial, const std::vector<std::pair<int, std::string>>& extensions) {
    Cert x(X509_new(), X509_free);
    check(x != nullptr, "X509_new");
    check(X509_set_version(x.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial) == 1, "serial");
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    check(X509_set_pubkey(x.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : x.get();
    check(X509_set_issuer_name(x.get(), X509_get_subject_name(signer)) == 1, "issuer");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, x.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        check(ext != nullptr, "extension");
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    check(X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return x;
}

template <class Write>
void write_pem(const std::filesystem::path& file, Write write) {
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(file.c_str(), "w"), &std::fclose);
    check(f != nullptr, "opening the output file");
    check(write(f.get()) == 1, "writing PEM");
}

}  // namespace detail

class TestCa {
public:
    explicit TestCa(const std::string& name)
        : key_(detail::new_key()),
          cert_(detail::make_cert(key_.get(), name, nullptr, nullptr, 1,
                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}})) {}

    void write_certificate(const std::filesystem::path& file) const {
        detail::write_pem(file, [&](FILE* f) { return PEM_write_X509(f, cert_.get()); });
    }

    // Adds the CA certificate to a directory of certificates named by subject hash, the form
    // OpenSSL looks up in SSL_CERT_DIR (what c_rehash makes).
    void add_to_hashed_directory(const std::filesystem::path& dir) const {
        char name[32];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert_.get()));
        write_certificate(dir / name);
    }

    // A server certificate for `names` (host names, or IP addresses written as text), signed by
    // this authority. The certificate file holds the server certificate only.
    void issue_server(const std::vector<std::string>& names, const std::filesystem::path& cert_file,
                      const std::filesystem::path& key_file) const {
        if (names.empty()) throw std::invalid_argument("test certificate: no names");
        std::string alt;
        for (const auto& n : names) alt += (alt.empty() ? "" : ",") + std::string(detail::is_ip_literal(n) ? "IP:" : "DNS:") + n;
        auto key = detail::new_key();
        auto cert = detail::make_cert(key.get(), names.front(), cert_.get(), key_.get(), ++serial_,
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_authority_key_identifier, "keyid:always"},
                                       {NID_subject_alt_name, alt}});
        detail::write_pem(cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
        detail::write_pem(key_file, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
    }

private:
    detail::Key key_;
    detail::Cert cert_;
    mutable long serial_ = 1;
};

}  // namespace test_tls
