// The certificate, key, request and PKCS#12 files.
#include "net/sslcertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "net/certfiles.h"
#include "net/certlock.h"
#include "net/sslcontext.h"
#include "util/ustrerror.h"

const char* const sslcertificate::backup_client_name = "Quendel Backup Client";
const char* const sslcertificate::replicate_client_name = "Quendel Replicate Client";

namespace {

std::mutex g_pass_mutex;
ustring g_pkcs12_pass;

bool tracing_bit() { return (xflag[30] & 0x2000) != 0; }

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    debug::vlog(debug::current(), fmt, ap);
    va_end(ap);
}

ustring errtext(int e) {
    ustring t;
    safe_strerror(t, e);
    return t;
}

struct bio_free { void operator()(BIO* b) const { BIO_free(b); } };
struct x509_free { void operator()(X509* x) const { X509_free(x); } };
struct pkey_free { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct p12_free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
struct stack_free { void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); } };
using bio_ptr = std::unique_ptr<BIO, bio_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// The bytes a memory BIO holds.
std::string bio_bytes(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// A read-only memory BIO over a file's bytes (which must outlive it); null when unreadable.
BIO* file_bio(const ustring& path, std::string& bytes) {
    if (!certfiles::read(path, bytes)) return nullptr;
    return BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
}

// The common shape of the single-object writers: lock, PEM into memory, then the file.
struct writer_texts {
    const char* create;
    const char* write;
};

bool write_pem(const ustring& path, mode_t mode, bool append, const writer_texts& t,
               const std::function<int(BIO*)>& pem) {
    certlock lock;
    if (!lock.held()) return false;
    bio_ptr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        sslcertificate::record_error(ustring::format(t.create, path.c_str()));
        return false;
    }
    if (pem(mem.get()) != 1) {
        sslcertificate::record_error(ustring::format(t.write, path.c_str()));
        return false;
    }
    if (!certfiles::write(path, bio_bytes(mem.get()), mode, append)) {
        int e = errno;
        sslcertificate::record_error(ustring::format(t.create, path.c_str()));
        trace("%s", errtext(e).c_str());
        return false;
    }
    return true;
}

// The end of PEM input: the first pending error is "no start line".
bool pem_input_ended() {
    unsigned long e = ERR_peek_error();
    if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return true;
    }
    return false;
}

}  // namespace

sslcertificate::sslcertificate() {
    ustring dir = sslcontext::getpemdir();
    if (dir.empty()) dir = ".";
    cert_ = dir.path_concat("cert.pem");
    key_ = dir.path_concat("key.pem");
    chain_ = dir.path_concat("chain.pem");
    federated_ = dir.path_concat("federated.key");
}

void sslcertificate::record_error(const ustring& message) {
    debug::log(debug::current(), "%s", message.c_str());
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[128];
        ERR_error_string_n(e, buf, sizeof buf);
        debug::log(debug::current(), "sslcertificate::record_error SSL error:'%s'", buf);
    }
}

// ---- keys

bool sslcertificate::write_key(EVP_PKEY* key, const ustring& path) {
    if (key == nullptr) {
        trace("sslcertificate::write_key private key parameter is NULL");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_key key file parameter is empty");
        return false;
    }
    return write_pem(path, certfiles::secret_mode, false,
                     {"sslcertificate::write_key error creating key file '%s'", "sslcertificate::write_key error writing key file '%s'"},
                     [key](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

bool sslcertificate::write_public_key(EVP_PKEY* key, const ustring& path) {
    if (key == nullptr) {
        trace("sslcertificate::write_public_key key parameter is NULL");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_public_key key file parameter is empty");
        return false;
    }
    return write_pem(path, certfiles::public_mode, false,
                     {"sslcertificate::write_public_key error creating key file '%s'",
                      "sslcertificate::write_public_key error writing key file '%s'"},
                     [key](BIO* b) { return PEM_write_bio_PUBKEY(b, key); });
}

bool sslcertificate::write_public_key_text(const ustring& pem, const ustring& path) {
    if (pem.empty()) {
        trace("sslcertificate::write_public_key key parameter is empty");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_public_key key file parameter is empty");
        return false;
    }
    bio_ptr mem(BIO_new_mem_buf(pem.c_str(), pem.bytelength()));
    if (!mem) {
        record_error("sslcertificate::write_public_key error creating BIO memory buffer");
        return false;
    }
    pkey_ptr key(PEM_read_bio_PUBKEY(mem.get(), nullptr, nullptr, nullptr));
    if (!key) {
        record_error("sslcertificate::write_public_key error reading key from memory");
        return false;
    }
    if (!write_public_key(key.get(), path)) {
        record_error("sslcertificate::write_public_key error writing public key");
        return false;
    }
    return true;
}

EVP_PKEY* sslcertificate::load_key(const ustring& path, bool public_key) {
    int pk = public_key ? 1 : 0;
    if (path.empty()) {
        trace("sslcertificate::load_key key file is empty public_key=%d", pk);
        return nullptr;
    }
    certlock lock;
    std::string bytes;
    bio_ptr b(file_bio(path, bytes));
    if (!b) {
        record_error(ustring::format("sslcertificate::load_key error opening file '%s', public_key=%d", path.c_str(), pk));
        return nullptr;
    }
    // A pass phrase is never asked for: an encrypted key fails to load.
    pem_password_cb* nopass = [](char*, int, int, void*) { return 0; };
    EVP_PKEY* k = public_key ? PEM_read_bio_PUBKEY(b.get(), nullptr, nopass, nullptr)
                             : PEM_read_bio_PrivateKey(b.get(), nullptr, nopass, nullptr);
    if (k == nullptr)
        record_error(ustring::format("sslcertificate::load_key error reading key from '%s', public_key=%d", path.c_str(), pk));
    return k;
}

ustring sslcertificate::get_certificate_key_type(const ustring& path) {
    pkey_ptr k(load_key(path, false));
    if (k) {
        switch (EVP_PKEY_get_base_id(k.get())) {
        case EVP_PKEY_DSA: return "dsa";
        case EVP_PKEY_RSA: return "rsa";
        case EVP_PKEY_EC: return "ecdsa";
        default: break;
        }
    }
    record_error("sslcertificate::get_certificate_key_type error checking key for a valid digest");
    return ustring();
}

// ---- certificates

bool sslcertificate::write_certificate_obj(X509* cert, const ustring& path, const char* mode) {
    if (tracing_bit())
        trace("sslcertificate::write_certificate X509 certificate file='%s' mode='%s'", path.c_str(), mode);
    if (cert == nullptr) {
        trace("sslcertificate::write_certificate X509 certificate parameter is NULL");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_certificate certificate file parameter is empty");
        return false;
    }
    bool append = mode != nullptr && mode[0] == 'a';
    return write_pem(path, certfiles::public_mode, append,
                     {"sslcertificate::write_certificate error creating certificate file '%s'",
                      "sslcertificate::write_certificate error writing certificate file '%s'"},
                     [cert](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

bool sslcertificate::write_certificate(const ustring& pem, const ustring& path) {
    if (pem.empty()) {
        trace("sslcertificate::write_certificate certificate parameter is empty");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_certificate certificate file parameter is empty");
        return false;
    }
    bio_ptr mem(BIO_new_mem_buf(pem.c_str(), pem.bytelength()));
    if (!mem) {
        record_error("sslcertificate::write_certificate error creating BIO memory buffer");
        return false;
    }
    // Every certificate is read first, so a text that breaks off halfway changes no file.
    ERR_clear_error();
    std::unique_ptr<STACK_OF(X509), stack_free> certs(sk_X509_new_null());
    for (;;) {
        X509* x = PEM_read_bio_X509(mem.get(), nullptr, nullptr, nullptr);
        if (x == nullptr) break;
        sk_X509_push(certs.get(), x);
    }
    if (!pem_input_ended()) {
        record_error("sslcertificate::write_certificate error reading x509 certificate");
        return false;
    }
    int n = sk_X509_num(certs.get());
    if (n == 0) return true;
    bio_ptr out(BIO_new(BIO_s_mem()));
    for (int i = 0; i < n; ++i)
        if (!out || PEM_write_bio_X509(out.get(), sk_X509_value(certs.get(), i)) != 1) {
            record_error("sslcertificate::write_certificate error writing x509 certificate");
            return false;
        }
    {
        certlock lock;
        if (!lock.held()) return false;
        if (!certfiles::write(path, bio_bytes(out.get()), certfiles::public_mode)) {
            record_error(ustring::format("sslcertificate::write_certificate error creating certificate file '%s'", path.c_str()));
            record_error("sslcertificate::write_certificate error writing x509 certificate");
            return false;
        }
    }
    if (tracing_bit()) trace("sslcertificate::write_certificate wrote %d certificates to '%s'", n, path.c_str());
    return true;
}

X509* sslcertificate::load_certificate(const ustring& path) {
    if (path.empty()) {
        trace("sslcertificate::load_certificate certificate file parameter is empty");
        return nullptr;
    }
    certlock lock;
    std::string bytes;
    bio_ptr b(file_bio(path, bytes));
    if (!b) {
        record_error(ustring::format("sslcertificate::load_certificate error opening file '%s", path.c_str()));
        return nullptr;
    }
    X509* x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
    if (x == nullptr) record_error(ustring::format("sslcertificate::load_certificate error reading certificate from '%s", path.c_str()));
    return x;
}

ustring sslcertificate::serial_text(const ASN1_INTEGER* serial) {
    if (serial == nullptr) return ustring();
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    if (bn == nullptr) return ustring();
    char* hex = BN_bn2hex(bn);
    ustring out = hex != nullptr ? ustring(hex) : ustring();
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

ustring sslcertificate::time_text(const ASN1_TIME* t) {
    if (t == nullptr) return ustring();
    bio_ptr b(BIO_new(BIO_s_mem()));
    if (!b || ASN1_TIME_print(b.get(), t) != 1) return ustring();
    return ustring(bio_bytes(b.get()));
}

ustring sslcertificate::get_serial(const ustring& path) {
    x509_ptr x(load_certificate(path));
    if (!x) {
        trace("sslcertificate::get_serial unable to load '%s'", path.c_str());
        return ustring();
    }
    return serial_text(X509_get0_serialNumber(x.get()));
}

bool sslcertificate::file_exists(const ustring& path) { return certfiles::exists(path); }

// ---- requests and bundles

bool sslcertificate::write_certificate_request(X509_REQ* req, const ustring& path) {
    if (req == nullptr) {
        trace("sslcertificate::write_certificate_request request parameter is NULL");
        return false;
    }
    if (path.empty()) {
        trace("sslcertificate::write_certificate_request certificate file parameter is empty");
        return false;
    }
    return write_pem(path, certfiles::public_mode, false,
                     {"sslcertificate::write_certificate_request error creating certificate request file '%s'",
                      "sslcertificate::write_certificate_request error writing certificate request file '%s'"},
                     [req](BIO* b) { return PEM_write_bio_X509_REQ(b, req); });
}

void sslcertificate::set_pkcs12_passphrase(const ustring& pass) {
    std::lock_guard<std::mutex> g(g_pass_mutex);
    g_pkcs12_pass = pass;
}

void sslcertificate::write_pkcs12(const ustring& cert, const ustring& key, const ustring& chain, const ustring& p12) {
    if (cert.empty()) return trace("sslcertificate::write_pkcs12 cert file parameter is empty");
    if (key.empty()) return trace("sslcertificate::write_pkcs12 private key file parameter is empty");
    if (chain.empty()) return trace("sslcertificate::write_pkcs12 chain file parameter is empty");
    if (p12.empty()) return trace("sslcertificate::write_pkcs12 PKCS file parameter is empty");

    x509_ptr x(load_certificate(cert));
    if (!x) return record_error("sslcertificate::write_pkcs12 bad certificate");
    pkey_ptr k(load_key(key, false));
    if (!k) return record_error("sslcertificate::write_pkcs12 bad private key");

    std::string bytes;
    bio_ptr cb(file_bio(chain, bytes));
    if (!cb) return record_error(ustring::format("sslcertificate::write_pkcs12 error opening '%s'", chain.c_str()));
    std::unique_ptr<STACK_OF(X509), stack_free> list(sk_X509_new_null());
    if (!list) return record_error("sslcertificate::write_pkcs12 error creating certificate list");
    ERR_clear_error();
    for (;;) {
        X509* c = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
        if (c == nullptr) break;
        sk_X509_push(list.get(), c);
    }
    if (!pem_input_ended()) return record_error(ustring::format("sslcertificate::write_pkcs12 error reading '%s'", chain.c_str()));
    int n = sk_X509_num(list.get());
    trace("sslcertificate::write_pkcs12 found %d certificates in '%s'", n, chain.c_str());
    if (n == 0) return record_error(ustring::format("sslcertificate::write_pkcs12 no certificates found in '%s'", chain.c_str()));

    ustring pass;
    {
        std::lock_guard<std::mutex> g(g_pass_mutex);
        pass = g_pkcs12_pass;
    }
    char name[] = "Quendel Trusted Client";
    std::unique_ptr<PKCS12, p12_free> p(
        PKCS12_create(pass.empty() ? nullptr : pass.c_str(), name, k.get(), x.get(), list.get(), 0, 0, 0, 0, 0));
    if (!p) return record_error("sslcertificate::write_pkcs12 error creating pkcs12 object");
    bio_ptr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_PKCS12_bio(out.get(), p.get()) != 1)
        return record_error(ustring::format("sslcertificate::write_pkcs12 error writing pkcs12 file '%s'", p12.c_str()));
    certlock lock;
    if (!certfiles::write(p12, bio_bytes(out.get()), certfiles::secret_mode))
        record_error(ustring::format("sslcertificate::write_pkcs12 error creating output file '%s'", p12.c_str()));
}

// ---- the instance's files

bool sslcertificate::has_certificates() const {
    if ((xflag[31] & 0x10) != 0) {
        if (tracing_bit()) trace("sslcertificate::has_certificates certificates are xflag disabled.");
        return false;
    }
    certlock lock;
    return certfiles::exists(cert_) && certfiles::exists(key_) && certfiles::exists(chain_) && certfiles::exists(federated_);
}

void sslcertificate::remove_certificates() const {
    certlock lock;
    for (const ustring* p : {&cert_, &key_, &chain_})
        if (!certfiles::remove(*p))
            trace("sslcertificate::remove_certificates failed to remove '%s': %s", p->c_str(), errtext(errno).c_str());
}

bool sslcertificate::save_certificates(const ustring& pem, bool chain) const {
    const ustring& path = chain ? chain_ : cert_;
    bool ok = write_certificate(pem, path);
    if (!ok) trace("sslcertificate::save_certificates unable to save file '%s'", path.c_str());
    return ok;
}

void sslcertificate::get_serials(ustring& chain_serial, ustring& cert_serial) const {
    chain_serial = get_serial(chain_);
    cert_serial = get_serial(cert_);
}

bool sslcertificate::is_qv_certificate() const {
    x509_ptr x(load_certificate(cert_));
    if (!x) return false;
    X509_NAME* subject = X509_get_subject_name(x.get());
    for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (len < 0) continue;
        ustring cn(reinterpret_cast<char*>(utf8), len);
        OPENSSL_free(utf8);
        if (tracing_bit()) trace("sslcertificate::is_qv_certificate cname='%s'", cn.c_str());
        if (cn.equal_nocase(backup_client_name) || cn.equal_nocase(replicate_client_name)) {
            if (tracing_bit()) trace("sslcertificate::is_qv_certificate MATCH cname='%s'", cn.c_str());
            return true;
        }
    }
    return false;
}
