// The TLS context: set-up and end, cipher levels, the record trace and the structure check.
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/certfiles.h"
#include "net/sslcertificate.h"
#include "net/sslcontext.h"
#include "util/exitcodes.h"

namespace sslstate {
extern sslcontext::holder* global_sslctx;
extern bool verifypeer;
extern ustring encrypt_strength;
extern ustring pemdir;
extern bool trace_switch;
extern bool check_switch;
extern int min_version;
}  // namespace sslstate

namespace {

// ---- cipher levels (TLS 1.2 and below)
struct level {
    const char* name;
    const char* list;
};
constexpr level levels[] = {
    {"cleartext", "NULL-SHA"},
    {"insecure", "ALL:NULL-SHA"},
    {"legacy", "EDH-DSS-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:DES-CBC3-SHA:AES128-SHA:AES256-SHA"},
    {"low", "EDH-DSS-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:DES-CBC3-SHA"},
    {"medium",
     "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256:"
     "ECDHE-RSA-AES128-SHA256:AES128-SHA:AECDH-AES128-SHA"},
    {"high",
     "ECDHE-ECDSA-AES256-GCM-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-GCM-SHA384:"
     "AES256-SHA"},
};
constexpr int level_count = sizeof levels / sizeof levels[0];
constexpr int legacy_index = 2;

int find_level(const ustring& name) {
    for (int i = 0; i < level_count; ++i)
        if (name.equal_nocase(levels[i].name)) return i;
    return -1;
}

// ---- options by name
struct option_name {
    const char* name;
    uint64_t value;
};
constexpr option_name default_option_names[] = {
    {"SSL_OP_ALL", SSL_OP_ALL},
    {"SSL_OP_NO_SSLv3", SSL_OP_NO_SSLv3},
    {"SSL_OP_SINGLE_DH_USE", SSL_OP_SINGLE_DH_USE},
    {"SSL_OP_SINGLE_ECDH_USE", SSL_OP_SINGLE_ECDH_USE},
    {"SSL_OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
    {"SSL_OP_ENABLE_MIDDLEBOX_COMPAT", SSL_OP_ENABLE_MIDDLEBOX_COMPAT},
    {"SSL_OP_CIPHER_SERVER_PREFERENCE", SSL_OP_CIPHER_SERVER_PREFERENCE},
};

void trace_errors() {
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        debug::log(debug::current(), "   %s", buf);
    }
}

// ---- the structure check: what the context's getters show
struct field {
    const char* name;
    unsigned width;
    uint64_t (*get)(SSL_CTX*);
};
uint64_t as_u64(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
const field fields[] = {
    {"method", 8, [](SSL_CTX* c) { return as_u64(SSL_CTX_get_ssl_method(c)); }},
    {"cipher_list", 8, [](SSL_CTX* c) { return as_u64(SSL_CTX_get_ciphers(c)); }},
    {"session_cache_size", 8, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_sess_get_cache_size(c)); }},
    {"session_cache_mode", 8, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_session_cache_mode(c)); }},
    {"session_timeout", 8, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_timeout(c)); }},
    {"cert_store", 8, [](SSL_CTX* c) { return as_u64(SSL_CTX_get_cert_store(c)); }},
    {"options", 8, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_options(c)); }},
    {"mode", 8, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_mode(c)); }},
    {"min_proto_version", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_min_proto_version(c)); }},
    {"max_proto_version", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(SSL_CTX_get_max_proto_version(c)); }},
    {"verify_mode", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(static_cast<uint32_t>(SSL_CTX_get_verify_mode(c))); }},
    {"default_verify_callback", 8,
     [](SSL_CTX* c) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(SSL_CTX_get_verify_callback(c))); }},
    {"verify_depth", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(static_cast<uint32_t>(SSL_CTX_get_verify_depth(c))); }},
    {"security_level", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(static_cast<uint32_t>(SSL_CTX_get_security_level(c))); }},
    {"quiet_shutdown", 4, [](SSL_CTX* c) { return static_cast<uint64_t>(static_cast<uint32_t>(SSL_CTX_get_quiet_shutdown(c))); }},
};
constexpr int field_count = sizeof fields / sizeof fields[0];

// The snapshot, taken at the end of libinit while the check is on; kept for the process.
struct snapshot {
    uint64_t value[field_count];
};
snapshot* g_snapshot = nullptr;
// Checks run on every connection's thread; the snapshot is read and written under this lock.
std::mutex g_snapshot_lock;

void take_snapshot(SSL_CTX* ctx) {
    std::lock_guard<std::mutex> g(g_snapshot_lock);
    if (g_snapshot == nullptr) g_snapshot = new snapshot;
    for (int i = 0; i < field_count; ++i) g_snapshot->value[i] = fields[i].get(ctx);
}

void sync_fields(std::initializer_list<const char*> names) {
    SSL_CTX* ctx = sslstate::global_sslctx != nullptr ? sslstate::global_sslctx->ctx : nullptr;
    std::lock_guard<std::mutex> g(g_snapshot_lock);
    if (ctx == nullptr || g_snapshot == nullptr) return;
    for (const char* n : names)
        for (int i = 0; i < field_count; ++i)
            if (std::strcmp(fields[i].name, n) == 0) g_snapshot->value[i] = fields[i].get(ctx);
}

void check_if_on(const char* caller) {
    if (sslstate::check_switch) sslcontext::check_global_context_struct(caller);
}

const char* alert_text(int code) {
    static const struct {
        int code;
        const char* text;
    } alerts[] = {{0, " close_notify"}, {10, " unexpected_message"}, {20, " bad_record_mac"}, {21, " decryption_failed"},
                  {22, " record_overflow"}, {30, " decompression_failure"}, {40, " handshake_failure"},
                  {42, " bad_certificate"}, {43, " unsupported_certificate"}, {44, " certificate_revoked"},
                  {45, " certificate_expired"}, {46, " certificate_unknown"}, {47, " illegal_parameter"},
                  {48, " unknown_ca"}, {49, " access_denied"}, {50, " decode_error"}, {51, " decrypt_error"},
                  {60, " export_restriction"}, {70, " protocol_version"}, {71, " insufficient_security"},
                  {80, " internal_error"}, {90, " user_canceled"}, {100, " no_renegotiation"},
                  {110, " unsupported_extension"}, {111, " certificate_unobtainable"}, {112, " unrecognized_name"},
                  {113, " bad_certificate_status_response"}, {114, " bad_certificate_hash_value"},
                  {115, " unknown_psk_identity"}};
    for (const auto& a : alerts)
        if (a.code == code) return a.text;
    return " ???";
}

const char* handshake_text(int type) {
    static const struct {
        int type;
        const char* text;
    } types[] = {{0, ", HelloRequest"}, {1, ", ClientHello"}, {2, ", ServerHello"}, {4, ", NewSessionTicket"},
                 {11, ", Certificate"}, {12, ", ServerKeyExchange"}, {13, ", CertificateRequest"},
                 {14, ", ServerHelloDone"}, {15, ", CertificateVerify"}, {16, ", ClientKeyExchange"},
                 {20, ", Finished"}, {22, ", CertificateStatus"}};
    for (const auto& t : types)
        if (t.type == type) return t.text;
    return "???";
}

}  // namespace

// ---- options and verification

uint64_t sslcontext::default_options() {
    uint64_t o = 0;
    for (const option_name& n : default_option_names) o |= n.value;
    return o;
}

void sslcontext::setoptions(uint64_t options) {
    SSL_CTX* ctx = gctx();
    if (ctx == nullptr) return;
    check_if_on("sslcontext::setoptions");
    SSL_CTX_clear_options(ctx, SSL_CTX_get_options(ctx));
    SSL_CTX_set_options(ctx, options);
    sync_saved_struct(1);
}

void sslcontext::setverify(int verifypeer) {
    sslstate::verifypeer = verifypeer != 0;
    SSL_CTX* ctx = gctx();
    if (ctx == nullptr) return;
    check_if_on("sslcontext::setverify");
    if (verifypeer == 0)
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    else
        SSL_CTX_set_verify(ctx, verifypeer | SSL_VERIFY_PEER, &sslcertificate::verify_callback);
    sync_saved_struct(2);
}

void sslcontext::setverifymode(SSL_CTX* ctx, SSL* ssl, bool on) {
    int mode = on ? (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT) : SSL_VERIFY_NONE;
    SSL_verify_cb cb = on ? &sslcertificate::verify_callback : nullptr;
    if (ctx != nullptr) SSL_CTX_set_verify(ctx, mode, cb);
    if (ssl != nullptr) SSL_set_verify(ssl, mode, cb);
}

// ---- cipher levels

ustring sslcontext::getciphers(const ustring& name, bool cumulative) {
    int i = find_level(name);
    if (i < 0) {
        if (cumulative) return ustring();
        debug::log(debug::current(), "sslcontext::getciphers cipherlist %s not found use default %s", name.c_str(),
                   levels[legacy_index].name);
        return levels[legacy_index].list;
    }
    if (!cumulative) return levels[i].list;
    if (i == 0) return ustring();
    if (i <= legacy_index) return levels[i].list;
    ustring out;
    for (int j = level_count - 1; j >= i; --j) out = out.empty() ? ustring(levels[j].list) : ustring::concat_sep(out, levels[j].list, ':');
    return out;
}

bool sslcontext::known_level(const ustring& name) { return name.equal_nocase("defaultserver") || find_level(name) >= 0; }

bool sslcontext::is_cleartext_level(const ustring& name) { return find_level(name) == 0 || find_level(name) == 1; }

ustring sslcontext::defaultlevel() { return levels[legacy_index].name; }

ustring sslcontext::defaultciphers() { return getciphers(defaultlevel(), true); }

bool sslcontext::setstrength(SSL_CTX* ctx, SSL* ssl, const ustring& strength) {
    if (!known_level(strength)) {
        debug::error(debug::current(), "sslcontext::setstrength unknown encryption strength \"%s\"", strength.c_str());
        return false;
    }
    ustring list = strength.equal_nocase("defaultserver") ? defaultciphers() : getciphers(strength, false);
    // Suites without encryption need security level 0; only the two levels that ask for them get it.
    if (is_cleartext_level(strength)) list = ustring::concat_sep(list, "@SECLEVEL=0", ':');
    bool ok = true;
    if (ctx != nullptr && SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) ok = false;
    if (ssl != nullptr && SSL_set_cipher_list(ssl, list.c_str()) != 1) ok = false;
    if (!ok) {
        debug::error(debug::current(), "sslcontext::setstrength cipher list of \"%s\" refused: %s", strength.c_str(), list.c_str());
        trace_errors();
    }
    return ok;
}

bool sslcontext::setciphers(const ustring& list) {
    SSL_CTX* ctx = gctx();
    if (ctx == nullptr) return false;
    check_if_on("sslcontext::setciphers");
    bool ok = SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1;
    if (!ok) trace_errors();
    sync_saved_struct(0);
    return ok;
}

// ---- set-up and end

int sslcontext::loadCert(SSL_CTX* ctx, const ustring& cert, const ustring& key) {
    if (cert.empty() || key.empty()) {
        debug::error(debug::current(), "sslcontext::loadCert  invalid parameters");
        uapp::exit_process(1);
    }
    std::string cbytes, kbytes;
    bool ok = certfiles::read(cert, cbytes) && certfiles::read(key, kbytes);
    if (ok) {
        BIO* cb = BIO_new_mem_buf(cbytes.data(), static_cast<int>(cbytes.size()));
        X509* x = cb != nullptr ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(kbytes.data(), static_cast<int>(kbytes.size()));
        pem_password_cb* nopass = [](char*, int, int, void*) { return 0; };
        EVP_PKEY* k = kb != nullptr ? PEM_read_bio_PrivateKey(kb, nullptr, nopass, nullptr) : nullptr;
        BIO_free(kb);
        ok = x != nullptr && k != nullptr && SSL_CTX_use_certificate(ctx, x) == 1 && SSL_CTX_use_PrivateKey(ctx, k) == 1 &&
             SSL_CTX_check_private_key(ctx) == 1;
        X509_free(x);
        EVP_PKEY_free(k);
    }
    OPENSSL_cleanse(kbytes.data(), kbytes.size());
    if (!ok) {
        debug::error(debug::current(), "sslcontext::loadCert  certificate/key not found or invalid cert=%s key=%s", cert.c_str(), key.c_str());
        trace_errors();
        user_message(output::ERROR, "SSL certificate/key not found or invalid.");
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    return 0;
}

int sslcontext::loadTrustCerts(SSL_CTX* ctx, const ustring& chain) {
    std::string bytes;
    bool ok = certfiles::read(chain, bytes);
    int added = 0;
    if (ok) {
        BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (X509* x; b != nullptr && (x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) != nullptr; X509_free(x))
            if (X509_STORE_add_cert(store, x) == 1) ++added;
        BIO_free(b);
        ERR_clear_error();
        ok = added > 0 && SSL_CTX_set_default_verify_paths(ctx) == 1;
    }
    if (!ok) {
        debug::error(debug::current(), "sslcontext::loadTrustCerts verify paths not found or invalid chain in %s.", chain.c_str());
        user_message(output::ERROR, "SSL Verify paths not found or invalid chain in %s.", chain.c_str());
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    return 0;
}

int sslcontext::libinit(bool verifypeer, const ustring& encrypt_strength, const ustring& pemdir) {
    debug* d = debug::current();
    debug::log(d, "sslcontext::libinit");
    if (sslstate::global_sslctx != nullptr) {
        debug::log(d, "sslcontext::libinit exiting since global_sslctx=%p", static_cast<void*>(sslstate::global_sslctx));
        return 0;
    }
    sslstate::verifypeer = verifypeer;
    setpemdir(pemdir);
    sslstate::encrypt_strength = encrypt_strength;
    sslstate::trace_switch = (xflag[19] & 0x400) != 0;
    sslstate::check_switch = (xflag[6] & 0x10) == 0;

    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        debug::error(d, "sslcontext::libinit  Could not initialize socket module");
        uapp::exit_process(1);
    }
    appdataindex();  // taken here, before any connection can ask for it
    if (!known_level(encrypt_strength)) {
        debug::error(d, "sslcontext::libinit unknown encryption strength \"%s\"", encrypt_strength.c_str());
        user_message(output::ERROR, "ssl: unknown encryption strength \"%s\"", encrypt_strength.c_str());
        return static_cast<int>(EXIT_SSL_ERROR);
    }

    // Built complete in a local holder; published only at the end.
    std::unique_ptr<holder> h(new holder);
    h->ctx = SSL_CTX_new(TLS_method());
    if (h->ctx == nullptr) {
        debug::error(d, "sslcontext::init  failed to create SSL context");
        trace_errors();
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    struct ctx_guard {
        holder* h;
        ~ctx_guard() {
            if (h != nullptr) free_ctx(h);
        }
    } guard{h.get()};
    SSL_CTX* ctx = h->ctx;

    if (sslstate::min_version < TLS1_2_VERSION)
        user_message(output::WARNING, "ssl: TLS versions before 1.2 are allowed by the settings; they are not safe");
    if (SSL_CTX_set_min_proto_version(ctx, sslstate::min_version) != 1) {
        debug::error(d, "sslcontext::libinit unable to set the lowest TLS version");
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    SSL_CTX_set_msg_callback(ctx, &sslcontext::msg_callback);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    debug::log(d, "sslcontext::libinit: verifypeer=%d, encrypt_strength=\"%s\", global_sslctx=%p, global_sslctx->ctx=%p",
               verifypeer ? 1 : 0, encrypt_strength.c_str(), static_cast<void*>(h.get()), static_cast<void*>(ctx));

    ustring cert, key, chain;
    certpaths(cert, key, chain);
    if ((xflag[18] & 0x20) == 0) {
        if (certfiles::exists(cert) && certfiles::exists(key)) {
            debug::log(d, "sslcontext::loadcerts  cert: \"%s\"", cert.c_str());
            debug::log(d, "sslcontext::loadcerts   key: \"%s\"", key.c_str());
            if (int rc = loadCert(ctx, cert, key)) return rc;
        }
        if (certfiles::exists(chain)) {
            debug::log(d, "sslcontext::loadcerts chain: \"%s\"", chain.c_str());
            if (int rc = loadTrustCerts(ctx, chain)) return rc;
        } else if (verifypeer) {
            user_message(output::ERROR, "ssl: verifypeer requested, yet CA chain file \"%s\" not found", chain.c_str());
            return static_cast<int>(EXIT_SSL_ERROR);
        }
    }

    setverifymode(ctx, nullptr, verifypeer);
    SSL_CTX_clear_options(ctx, SSL_CTX_get_options(ctx));
    SSL_CTX_set_options(ctx, default_options());
    if (!setstrength(ctx, nullptr, encrypt_strength)) {
        user_message(output::ERROR, "ssl: the cipher list of encryption strength \"%s\" was refused", encrypt_strength.c_str());
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    if (is_cleartext_level(encrypt_strength))
        user_message(output::WARNING, "ssl: encryption strength \"%s\" offers connections without encryption",
                     encrypt_strength.c_str());
    if ((xflag[13] & 0x40) == 0) SSL_CTX_set_quiet_shutdown(ctx, 1);

    unsigned char seed[1024];
    if (RAND_bytes(seed, sizeof seed) != 1) debug::log(d, "sslcontext::libinit OpenSSL is not well seeded.");
    OPENSSL_cleanse(seed, sizeof seed);

    guard.h = nullptr;
    sslstate::global_sslctx = h.release();
    if (sslstate::check_switch) {
        take_snapshot(ctx);
        check_global_context_struct("sslcontext::libinit");
    }
    return 0;
}

void sslcontext::libterm() {
    check_if_on("sslcontext::libterm");
    holder* h = sslstate::global_sslctx;
    sslstate::global_sslctx = nullptr;
    if (h != nullptr) {
        free_ctx(h);
        delete h;
    }
}

// ---- the structure check

bool sslcontext::check_global_context_struct(const char* caller) {
    SSL_CTX* ctx = sslstate::global_sslctx != nullptr ? sslstate::global_sslctx->ctx : nullptr;
    std::lock_guard<std::mutex> g(g_snapshot_lock);
    if (ctx == nullptr || g_snapshot == nullptr) return true;
    bool same = true;
    uint64_t live[field_count];
    for (int i = 0; i < field_count; ++i) live[i] = fields[i].get(ctx);
    for (int i = 0; i < field_count; ++i) {
        if (live[i] == g_snapshot->value[i]) continue;
        if (same)
            debug::warning(debug::current(), "sslcontext::check_global_context_struct(%s) MISMATCH comparing %p with %p (%I64u bytes):",
                           caller, static_cast<void*>(&live[i]), static_cast<void*>(&g_snapshot->value[i]),
                           static_cast<uint64_t>(fields[i].width));
        same = false;
        debug::log(debug::current(), "   MISMATCH field %s: new=%I64u old=%I64u", fields[i].name, live[i], g_snapshot->value[i]);
        g_snapshot->value[i] = live[i];
    }
    return same;
}

void sslcontext::sync_saved_struct(int kind) {
    switch (kind) {
    case 0: sync_fields({"cipher_list"}); break;
    case 1: sync_fields({"options"}); break;
    case 2: sync_fields({"verify_mode", "default_verify_callback"}); break;
    default: break;
    }
}

// ---- the record trace

ustring sslcontext::record_text(int sent, int version, int content_type, const void* bytes, size_t length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    const char* dir = sent ? "-->" : "<--";
    const char* ver;
    switch (version) {
    case SSL2_VERSION: ver = "SSL 2.0"; break;
    case SSL3_VERSION: ver = "SSL 3.0 "; break;
    case TLS1_VERSION: ver = "TLS 1.0 "; break;
    case TLS1_1_VERSION: ver = "TLS 1.1 "; break;
    case TLS1_2_VERSION: ver = "TLS 1.2 "; break;
    case TLS1_3_VERSION: ver = "TLS 1.3 "; break;
    default: return ustring::format("%s %s%s%s%s\n", dir, "SSL", "", "", "");
    }
    const char* type = "";
    const char* d1 = "";
    const char* d2 = "";
    if (version == SSL2_VERSION) {
        static const char* const kinds[] = {nullptr, ", CLIENT-HELLO", ", CLIENT-MASTER-KEY", ", CLIENT-FINISHED",
                                            ", SERVER-HELLO", ", SERVER-VERIFY", ", SERVER-FINISHED",
                                            ", REQUEST-CERTIFICATE", ", CLIENT-CERTIFICATE"};
        if (length == 0 || p == nullptr) {
            d1 = "???";
        } else if (p[0] == 0) {
            d1 = ", ERROR:";
            d2 = " ???";
            if (length >= 3) switch ((p[1] << 8) | p[2]) {
                case 1: d2 = " NO-CIPHER-ERROR"; break;
                case 2: d2 = " NO-CERTIFICATE-ERROR"; break;
                case 4: d2 = " BAD-CERTIFICATE-ERROR"; break;
                case 6: d2 = " UNSUPPORTED-CERTIFICATE-TYPE-ERROR"; break;
                default: break;
                }
        } else {
            d1 = p[0] <= 8 ? kinds[p[0]] : "???";
        }
    } else if (content_type == 20) {
        type = "ChangeCipherSpec";
    } else if (content_type == 21) {
        type = "Alert";
        if (length == 2 && p != nullptr) {
            d1 = p[0] == 1 ? ", warning" : p[0] == 2 ? ", fatal" : ", ???";
            d2 = alert_text(p[1]);
        } else {
            d1 = ", ???";
        }
    } else if (content_type == 22) {
        type = "Handshake";
        d1 = length > 0 && p != nullptr ? handshake_text(p[0]) : "???";
    }
    return ustring::format("%s %s%s%s%s\n", dir, ver, type, d1, d2);
}

void sslcontext::msg_callback(int sent, int version, int content_type, const void* bytes, size_t length, SSL*, void*) {
    if (!sslstate::trace_switch) return;
    debug::log(debug::current(), "%s", record_text(sent, version, content_type, bytes, length).c_str());
}
