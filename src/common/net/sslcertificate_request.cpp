// Key generation and certificate-signing requests.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <memory>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/certfiles.h"
#include "net/sslcertificate.h"
#include "net/sslnames.h"
#include "strings/stringlist.h"

namespace {

bool tracing_bit() { return (xflag[30] & 0x2000) != 0; }

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    debug::vlog(debug::current(), fmt, ap);
    va_end(ap);
}

struct ctx_free { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };
struct pkey_free { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct req_free { void operator()(X509_REQ* r) const { X509_REQ_free(r); } };
struct name_free { void operator()(X509_NAME* n) const { X509_NAME_free(n); } };
struct exts_free { void operator()(STACK_OF(X509_EXTENSION)* s) const { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); } };
using ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, ctx_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

EVP_PKEY* fail(const char* msg) {
    sslcertificate::record_error(msg);
    return nullptr;
}

// The fixed locality of the request's subject.
constexpr const char* locality = "Irvine";

// An address text without brackets, or "" when it is no numeric address.
ustring address_text(const ustring& text) {
    ipaddr a = ipaddr::from_numeric(text);
    if (a.isempty()) return ustring();
    ustring t = a.to_string(false);
    if (t.first_char() == '[') {
        std::string s = t.c_str();
        s = s.substr(1, s.find(']') == std::string::npos ? std::string::npos : s.find(']') - 1);
        t = s;
    }
    return t;
}

}  // namespace

EVP_PKEY* sslcertificate::generate_key(const ustring& keytype) {
    int id;
    if (keytype.equal_nocase("ecdsa"))
        id = EVP_PKEY_EC;
    else if (keytype.equal_nocase("rsa"))
        id = EVP_PKEY_RSA;
    else if (keytype.equal_nocase("dsa"))
        id = EVP_PKEY_DSA;
    else {
        trace("sslcertificate::generate_key unsupported key type '%s'", keytype.c_str());
        return nullptr;
    }
    ctx_ptr kctx;
    if (id == EVP_PKEY_RSA) {
        kctx.reset(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
        if (!kctx) return fail("sslcertificate::generate_key error generating RSA EVP_KEY_CTX");
    } else {
        ctx_ptr pctx(EVP_PKEY_CTX_new_id(id, nullptr));
        if (!pctx) return fail("sslcertificate::generate_key error generating parameter EVP_KEY_CTX");
        if (EVP_PKEY_paramgen_init(pctx.get()) != 1) return fail("sslcertificate::generate_key error initializing parameter generation");
        if (id == EVP_PKEY_EC && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx.get(), NID_secp384r1) != 1)
            return fail("sslcertificate::generate_key error initializing ECDSA parameter generation");
        if (id == EVP_PKEY_DSA && EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) != 1)
            return fail("sslcertificate::generate_key error initializing DSA parameter generation");
        EVP_PKEY* params = nullptr;
        if (EVP_PKEY_paramgen(pctx.get(), &params) != 1) return fail("sslcertificate::generate_key error generating parameters");
        pkey_ptr p(params);
        kctx.reset(EVP_PKEY_CTX_new(p.get(), nullptr));
        if (!kctx) return fail("sslcertificate::generate_key error initializing key context");
    }
    if (EVP_PKEY_keygen_init(kctx.get()) != 1) return fail("sslcertificate::generate_key error initializing key generator");
    if (id == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_keygen_bits(kctx.get(), 3072) != 1)
        return fail("sslcertificate::generate_key error generating RSA key bits");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(kctx.get(), &key) != 1) return fail("sslcertificate::generate_key error generating key");
    return key;
}

bool sslcertificate::create_csr(const ustring& dir, const ustring& keytype, const ustring& common_name, const stringlist& extra_ips) {
    if (dir.empty()) {
        trace("sslcertificate::create_csr certificate path parameter is empty");
        return false;
    }
    if (!certfiles::exists(dir)) {
        trace("sslcertificate::create_csr certificate path '%s' does not exist", dir.c_str());
        return false;
    }
    pkey_ptr key(generate_key(keytype));
    if (!key) {
        record_error(ustring::format("sslcertificate::create_csr error creating EVP_PKEY for keytype='%s'", keytype.c_str()));
        return false;
    }
    std::unique_ptr<X509_REQ, req_free> req(X509_REQ_new());
    if (!req || X509_REQ_set_pubkey(req.get(), key.get()) != 1) {
        record_error("sslcertificate::create_csr error creating X509_REQ object");
        return false;
    }
    std::unique_ptr<X509_NAME, name_free> name(X509_NAME_new());
    if (!name) {
        record_error("sslcertificate::create_csr error creating X509_NAME object");
        return false;
    }
    ustring cn = common_name.empty() ? ustring(backup_client_name) : common_name;
    ustring host = sslnames::fqdn();
    const char* entries[][2] = {{"C", "US"},         {"ST", "California"},      {"L", locality}, {"O", "OKT Corp."},
                                {"OU", "ZPL Division"}, {"CN", host.c_str()}, {"CN", cn.c_str()}};
    for (const auto& e : entries)
        X509_NAME_add_entry_by_txt(name.get(), e[0], MBSTRING_ASC, reinterpret_cast<const unsigned char*>(e[1]), -1, -1, 0);
    ERR_clear_error();  // a refused (empty) entry is simply missing
    if (X509_REQ_set_subject_name(req.get(), name.get()) != 1) {
        record_error("sslcertificate::create_csr error adding subject name to the request");
        return false;
    }

    // One subjectAltName extension listing every entry: this computer's addresses, the additional
    // ones, then its name.
    ustring san;
    auto add = [&san](const char* kind, const ustring& value) {
        ustring item = ustring(kind) + value;
        san = san.empty() ? item : ustring::concat_sep(san, item, ',');
    };
    int found = 0;
    for (const ipaddr& a : sslnames::forward(sslnames::hostname())) {
        ustring t = address_text(a.to_string(false));
        if (t.empty()) continue;
        add("IP:", t);
        ++found;
        if (tracing_bit()) trace("sslcertificate::create_csr SAN ip='%s'", t.c_str());
    }
    if (found == 0 && extra_ips.size() == 0) {
        user_message(output::ERROR, "No IP addresses found for the signing request.");
        return false;
    }
    for (int i = 0; i < extra_ips.size(); ++i) {
        const ustring& given = extra_ips[static_cast<unsigned>(i)];
        // Only a numeric address: a text with ',' would add entries of its own choosing.
        ustring t = address_text(given);
        if (t.empty()) {
            record_error(ustring::format("sslcertificate::create_csr error creating additional IP Address('%s') subjectAltName extension",
                                         given.c_str()));
            return false;
        }
        add("IP:", t);
        if (tracing_bit()) trace("sslcertificate::create_csr SAN additional ip='%s'", given.c_str());
    }
    if (!host.empty())
        add("DNS:", host);
    else
        user_message(output::WARNING, "No DNS name found for the signing request.");

    std::unique_ptr<STACK_OF(X509_EXTENSION), exts_free> exts(sk_X509_EXTENSION_new_null());
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    if (ext == nullptr) {
        record_error(ustring::format("sslcertificate::create_csr error creating IP Address('%s') subjectAltName extension", san.c_str()));
        return false;
    }
    sk_X509_EXTENSION_push(exts.get(), ext);
    if (X509_REQ_add_extensions(req.get(), exts.get()) != 1) {
        record_error("sslcertificate::create_csr error adding subjectAltName to the request");
        return false;
    }
    int base = EVP_PKEY_get_base_id(key.get());
    if (base != EVP_PKEY_RSA && base != EVP_PKEY_DSA && base != EVP_PKEY_EC) {
        record_error("sslcertificate::create_csr error checking public key for a valid digest");
        return false;
    }
    if (X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
        record_error("create_csr: error signing request");
        return false;
    }
    if (!write_certificate_request(req.get(), dir.path_concat("qvclient.csr"))) return false;
    return write_key(key.get(), key_);
}
