// Certificates on a connection and the verification of the peer's certificate.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/certfiles.h"
#include "net/certlock.h"
#include "net/sslcertificate.h"
#include "net/sslcontext.h"
#include "net/sslnames.h"

namespace {

bool tracing_bit() { return (xflag[30] & 0x2000) != 0; }

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    debug::vlog(debug::current(), fmt, ap);
    va_end(ap);
}

ustring oneline(X509_NAME* n) {
    if (n == nullptr) return ustring();
    char buf[256];
    X509_NAME_oneline(n, buf, sizeof buf);
    return ustring(buf);
}

// The certificates of a PEM file into a new store; null when the file holds none or cannot be read.
X509_STORE* store_from(const ustring& path) {
    std::string bytes;
    if (!certfiles::read(path, bytes)) return nullptr;
    BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509_STORE* store = X509_STORE_new();
    int added = 0;
    for (X509* x; b != nullptr && store != nullptr && (x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) != nullptr; X509_free(x))
        if (X509_STORE_add_cert(store, x) == 1) ++added;
    BIO_free(b);
    unsigned long e = ERR_peek_last_error();
    if (e != 0 && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) ERR_clear_error();
    if (added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

bool use_cert_and_key(SSL* ssl, const ustring& cert, const ustring& key) {
    std::string cbytes, kbytes;
    if (!certfiles::read(cert, cbytes) || !certfiles::read(key, kbytes)) return false;
    BIO* cb = BIO_new_mem_buf(cbytes.data(), static_cast<int>(cbytes.size()));
    X509* x = cb != nullptr ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(kbytes.data(), static_cast<int>(kbytes.size()));
    pem_password_cb* nopass = [](char*, int, int, void*) { return 0; };
    EVP_PKEY* k = kb != nullptr ? PEM_read_bio_PrivateKey(kb, nullptr, nopass, nullptr) : nullptr;
    BIO_free(kb);
    OPENSSL_cleanse(kbytes.data(), kbytes.size());
    bool ok = x != nullptr && k != nullptr && SSL_use_certificate(ssl, x) == 1 && SSL_use_PrivateKey(ssl, k) == 1 &&
              SSL_check_private_key(ssl) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    return ok;
}

}  // namespace

bool sslcertificate::attach_peer(SSL* ssl, sslpeer* peer) {
    return ssl != nullptr && SSL_set_ex_data(ssl, sslcontext::appdataindex(), peer) == 1;
}

void sslcertificate::load_certificates(SSL* ssl, bool loadchain, bool loadcert, bool verify, const ustring& alt_cert_dir) {
    if (ssl == nullptr) {
        if (tracing_bit()) trace("sslcertificate::load_certificates ssl is NULL");
        return;
    }
    if (tracing_bit())
        trace("sslcertificate::load_certificates loadchain=%d loadcert=%d verify=%d alt_cert_dir='%s'", loadchain ? 1 : 0,
              loadcert ? 1 : 0, verify ? 1 : 0, alt_cert_dir.c_str());
    ustring chain = chain_, cert = cert_, key = key_;
    if (!alt_cert_dir.empty()) {
        ustring dir = sslcontext::getpemdir();
        if (dir.empty()) dir = ".";
        ustring alt = dir.path_concat(alt_cert_dir);
        chain = alt.path_concat("chain.pem");
        cert = alt.path_concat("cert.pem");
        key = alt.path_concat("key.pem");
        loadchain = loadcert = true;
    }
    certlock lock;
    if (loadchain && certfiles::exists(chain)) {
        if (tracing_bit()) trace("sslcertificate::load_certificate loading '%s'", chain.c_str());
        // A store of this connection's own: other connections' handshakes keep theirs.
        X509_STORE* store = store_from(chain);
        if (store == nullptr || SSL_set1_verify_cert_store(ssl, store) != 1) {
            record_error("sslcertificate::load_certificate error loading chain");
            user_message(output::ERROR, "SSL verification chain could not be loaded '%s'.", chain.c_str());
        }
        X509_STORE_free(store);
    }
    if (loadcert && certfiles::exists(cert) && certfiles::exists(key)) {
        if (tracing_bit()) trace("sslcertificate::load_certificate loading '%s' '%s'", cert.c_str(), key.c_str());
        if (!use_cert_and_key(ssl, cert, key)) {
            record_error("sslcertificate::load_certificate error loading keys");
            user_message(output::ERROR, "SSL certificate/key not found or invalid key. '%s' '%s'", cert.c_str(), key.c_str());
        }
    }
    // Verification may be raised here, never lowered below what the connection took over.
    if (alt_cert_dir.empty() && verify) sslcontext::setverifymode(nullptr, ssl, true);
}

int sslcertificate::verify_callback(int preverify_ok, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (preverify_ok == 1) {
        trace("sslcertificate::verify_callback Certificate pre-verification suceeded");
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
        trace("sslcertificate::verify_callback %d certificates in certificate chain", chain != nullptr ? sk_X509_num(chain) : 0);
        if (chain == nullptr || sk_X509_num(chain) == 0) return 0;
        // The CA certificates above the peer's own pass; the peer's own (depth 0, checked last)
        // must name the peer.
        if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
        return verify_certificate_ip(ssl, sk_X509_value(chain, 0));
    }
    X509* current = X509_STORE_CTX_get_current_cert(store);
    if (current == nullptr) trace("sslcertificate::verify_callback current_cert is NULL");
    int err = X509_STORE_CTX_get_error(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    const char* text = X509_verify_cert_error_string(err);
    trace("sslcertificate::verify_callback Quendel server certificate verification error %d at depth %d: %s", err, depth, text);
    switch (err) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: {
        ustring issuer = current != nullptr ? oneline(X509_get_issuer_name(current)) : ustring();
        trace("sslcertificate::verify_callback issuer='%s'", issuer.c_str());
        user_message(output::ERROR, "Certificate issuer '%s' could not be validated.", issuer.c_str());
        break;
    }
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: {
        bool early = err == X509_V_ERR_CERT_NOT_YET_VALID || err == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD;
        trace(early ? "sslcertificate::verify_callback Certificate 'from' date is not yet valid."
                    : "sslcertificate::verify_callback Certificate usage date is no longer valid.");
        user_message(output::ERROR, early ? "Certificate 'from' date is not yet valid." : "Certificate usage date is not valid.");
        if (current != nullptr)
            user_message(output::ERROR, "Certificate is valid from '%s' to '%s'", time_text(X509_get0_notBefore(current)).c_str(),
                         time_text(X509_get0_notAfter(current)).c_str());
        break;
    }
    default:
        trace("sslcertificate::verify_callback default err=%d store->error=%d", err, err);
        user_message(output::ERROR, "Quendel server certificate verification error %d at depth %d: %s", err, depth, text);
        break;
    }
    return 0;
}

int sslcertificate::verify_certificate_ip(SSL* ssl, X509* cert) {
    X509_NAME* subject = cert != nullptr ? X509_get_subject_name(cert) : nullptr;
    if (subject == nullptr) {
        trace("sslcertificate::verify_certificate_ip Unable to get certificate subject name");
        return 0;
    }
    trace("sslcertificate::verify_certificate_ip Examining certificate:\n    Subject:\n    %s\n    Issuer: %s\n    Serial: %s\n",
          oneline(subject).c_str(), oneline(X509_get_issuer_name(cert)).c_str(), serial_text(X509_get0_serialNumber(cert)).c_str());
    auto* peer = ssl != nullptr ? static_cast<sslpeer*>(SSL_get_ex_data(ssl, sslcontext::appdataindex())) : nullptr;
    if (peer == nullptr) {
        trace("sslcertificate::verify_certificate_ip Error: Unable to extract server address from SSL connection data");
        user_message(output::ERROR, "Unable to extract server address from SSL connection data");
        return 0;
    }
    for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (len < 0) continue;
        ustring cn(reinterpret_cast<char*>(utf8), len);
        OPENSSL_free(utf8);
        trace("sslcertificate::verify_certificate_ip CN Name='%s'", cn.c_str());
        if (verify_cnname(*peer, cn)) {
            trace("sslcertificate::verify_certificate_ip Verified Certificate based on CN Name");
            return 1;
        }
    }
    trace("sslcertificate::verify_certificate_ip CN Name field did not match Hostname - Checking SA Names");
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool has_dns = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_DNS) has_dns = true;
        if (g->type != GEN_IPADD) continue;
        int n = ASN1_STRING_length(g->d.iPAddress);
        const unsigned char* b = ASN1_STRING_get0_data(g->d.iPAddress);
        trace("sslcertificate::verify_certificate_ip rawIPAddrLen = %d", n);
        ipaddr entry;
        if (n == 4) {
            uint32_t v4;
            std::memcpy(&v4, b, 4);
            entry = ipaddr::from_v4_network(v4);
        } else if (n == 16) {
            uint8_t a[ipaddr::addr_size];
            std::memcpy(a, b, sizeof a);
            entry = ipaddr(a, 0);
        } else {
            continue;
        }
        trace("sslcertificate::verify_certificate_ip Comparing %s with %s", entry.to_string(false).c_str(),
              peer->addr.to_string(false).c_str());
        if (sslnames::same_address(entry, peer->addr)) {
            trace("sslcertificate::verify_certificate_ip Certificate successfully verified");
            GENERAL_NAMES_free(names);
            return 1;
        }
    }
    GENERAL_NAMES_free(names);
    // DNS subject-alternative names, by OpenSSL's own host check (whole-label wild-cards only).
    if (has_dns)
        for (const ustring& n : trusted_names(*peer))
            if (X509_check_host(cert, n.c_str(), static_cast<size_t>(n.bytelength()),
                                X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1) {
                trace("sslcertificate::verify_certificate_ip Certificate successfully verified");
                return 1;
            }
    if (SSL_get_verify_mode(ssl) == SSL_VERIFY_NONE) return 0;
    user_message(output::ERROR, "Certificate could not be verified.");
    return 0;
}

std::vector<ustring> sslcertificate::trusted_names(const sslpeer& peer) {
    if (!peer.host.empty()) return {peer.host};
    std::vector<ustring> out;
    for (const ustring& n : sslnames::reverse(peer.addr)) {
        bool confirmed = false;
        for (const ipaddr& a : sslnames::forward(n)) confirmed |= sslnames::same_address(a, peer.addr);
        if (confirmed)
            out.push_back(n);
        else
            trace("sslcertificate::verify_cnname reverse name %s does not resolve to %s - ignoring", n.c_str(),
                  peer.addr.to_string(false).c_str());
    }
    return out;
}

bool sslcertificate::cn_matches(const ustring& cn, const ustring& name) {
    const std::string c = cn.c_str(), n = name.c_str();
    size_t star = c.find('*');
    if (star == std::string::npos) return cn.equal_nocase(name);
    size_t dot = c.find('.');
    if (dot != star + 1 || c.find('.', dot + 1) == std::string::npos) return false;
    size_t ndot = n.find('.');
    if (ndot == std::string::npos || ndot == 0 || star > ndot) return false;
    return strncasecmp(c.c_str(), n.c_str(), star) == 0 && strcasecmp(c.c_str() + star + 1, n.c_str() + ndot) == 0;
}

bool sslcertificate::verify_cnname(const sslpeer& peer, const ustring& cn) {
    trace("sslcertificate::verify_cnname Performing CN Name validation for %s", cn.c_str());
    int32_t star = cn.findchar(0, '*');
    if (star >= 0) {
        int32_t dot = cn.findchar(0, '.');
        if (dot != star + 1 || cn.findchar(dot + 1, '.') < 0) {
            trace("sslcertificate::verify_cnname Wild-card character in invalid location - ignoring");
            return false;
        }
        trace("sslcertificate::verify_cnname CN Name contains valid wild-card");
    }
    for (const ustring& n : trusted_names(peer)) {
        trace("sslcertificate::verify_cnname Server Name %s", n.c_str());
        if (star >= 0) {
            int32_t ndot = n.findchar(0, '.');
            if (ndot <= 0) {
                trace("sslcertificate::verify_cnname Hostname %s must resolve to FQDN - ignoring", n.c_str());
                continue;
            }
            bool m = cn_matches(cn, n);
            trace(m ? "sslcertificate::verify_cnname Wild-card match successful" : "sslcertificate::verify_cnname Wild-card match failed");
            if (m) return true;
        } else if (cn.equal_nocase(n)) {
            trace("sslcertificate::verify_cnname Server Name %s matches %s", n.c_str(), cn.c_str());
            return true;
        }
    }
    return false;
}
