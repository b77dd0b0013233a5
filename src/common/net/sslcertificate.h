// sslcertificate: the certificate files of a client and what is made, read and checked with them.
//
// The files live in the certificate directory (the TLS context's pemdir): "cert.pem" (this side's
// certificates), "key.pem" (its private key, never encrypted), "chain.pem" (the CA certificates
// that verify peers) and "federated.key" (only tested for presence). Every writer works under a
// certificate lock and refuses to write without it; readers go on either way.
//
// Files are replaced whole through a temporary file and a rename (net/certfiles.h), so a failed
// write leaves the old file as it was. Private keys and PKCS#12 bundles are 0600 from the moment
// they exist; certificates, public keys and requests are 0644.
//
// Connections: load_certificates gives one connection its own verification store (the chain) and
// this side's certificate and key; verify_callback accepts a peer whose chain OpenSSL verified and
// whose certificate names the peer: an IP subject-alternative name equal to its address, or a
// common name (one leading wild-card label allowed) or DNS subject-alternative name matching the
// name the caller connected by, or, when it connected by address, a reverse name of the address
// that resolves forward to the same address. The peer rides on the connection as an sslpeer under
// sslcontext::appdataindex().
//
// Failures are results (false, null, an empty text) after a trace line; OpenSSL's pending errors
// are traced one per line. Key material never reaches a log. Static operations run on any thread;
// an instance belongs to one thread at a time.
#pragma once

#include <vector>

#include <openssl/types.h>
#include <openssl/x509.h>

#include "net/ipaddr.h"
#include "strings/ustring.h"

class stringlist;

// The peer of a TLS connection, as its socket records it before the handshake.
struct sslpeer {
    ipaddr addr;   // the address connected to or accepted from
    ustring host;  // the name the caller connected by; empty when it gave an address
};

class sslcertificate {
public:
    // The two common names of the system's own client certificates.
    static const char* const backup_client_name;     // "Quendel Backup Client"
    static const char* const replicate_client_name;  // "Quendel Replicate Client"

    sslcertificate();

    const ustring& cert_path() const { return cert_; }
    const ustring& key_path() const { return key_; }
    const ustring& chain_path() const { return chain_; }
    const ustring& federated_key_path() const { return federated_; }

    // Traces the message, then every pending OpenSSL error of this thread, oldest first.
    static void record_error(const ustring& message);

    // ---- keys
    static bool write_key(EVP_PKEY* key, const ustring& path);         // 0600
    static bool write_public_key(EVP_PKEY* key, const ustring& path);  // 0644
    static bool write_public_key_text(const ustring& pem, const ustring& path);
    // Owned by the caller (EVP_PKEY_free); null on failure.
    static EVP_PKEY* load_key(const ustring& path, bool public_key);
    static EVP_PKEY* load_public_key(const ustring& path) { return load_key(path, true); }
    // "dsa", "rsa", "ecdsa", or "" for another algorithm or a key that cannot be read.
    static ustring get_certificate_key_type(const ustring& path);

    // ---- certificates
    // mode "w" replaces the file, "a" appends to it (0644 both).
    static bool write_certificate_obj(X509* cert, const ustring& path, const char* mode);
    // Every certificate of a PEM text, in order; a text without one leaves the file as it was.
    static bool write_certificate(const ustring& pem, const ustring& path);
    // The file's first certificate, owned by the caller (X509_free); null on failure.
    static X509* load_certificate(const ustring& path);
    static ustring get_serial(const ustring& path);
    static ustring serial_text(const ASN1_INTEGER* serial);
    static ustring time_text(const ASN1_TIME* t);
    static bool file_exists(const ustring& path);

    // ---- requests and bundles
    static bool write_certificate_request(X509_REQ* req, const ustring& path);  // 0644
    // Key, certificate and every chain certificate as DER PKCS#12 (0600), friendly name
    // "Quendel Trusted Client", protected by the PKCS#12 pass phrase setting.
    static void write_pkcs12(const ustring& cert, const ustring& key, const ustring& chain, const ustring& p12);
    // The PKCS#12 pass phrase: empty (the default) writes the bundle without one.
    static void set_pkcs12_passphrase(const ustring& pass);

    // ---- the instance's files
    bool has_certificates() const;
    void remove_certificates() const;
    bool save_certificates(const ustring& pem, bool chain) const;
    void get_serials(ustring& chain_serial, ustring& cert_serial) const;
    bool is_qv_certificate() const;

    // ---- connections and peer verification
    // Installs the chain (a verification store of this connection's own), this side's certificate
    // and key, and the verification mode (verify on: peer + fail without a peer certificate; off:
    // the mode the connection has, never lowered). An alternative directory (below pemdir) loads
    // its chain, certificate and key whatever was asked and leaves the mode as it is.
    void load_certificates(SSL* ssl, bool loadchain, bool loadcert, bool verify, const ustring& alt_cert_dir);
    static int verify_callback(int preverify_ok, X509_STORE_CTX* store);
    static int verify_certificate_ip(SSL* ssl, X509* cert);
    // Whether a common name matches one of the names that stand for the peer (wild-card rule:
    // a '*' directly before the first '.' with a second '.' later; "prefix*.domain.tld" allowed).
    static bool verify_cnname(const sslpeer& peer, const ustring& cn);
    // The wild-card rule on one name: whether `cn` matches host name `name` (case ignored).
    static bool cn_matches(const ustring& cn, const ustring& name);
    // The names that stand for the peer: the name connected by, else the reverse names of the
    // address that resolve forward to it.
    static std::vector<ustring> trusted_names(const sslpeer& peer);
    // Attaches the peer record to a connection (the record must outlive the connection's handshakes).
    static bool attach_peer(SSL* ssl, sslpeer* peer);

    // ---- key generation and requests
    // "rsa" (3072 bits), "dsa" (2048-bit parameters) or "ecdsa" (P-384), case ignored; owned by the
    // caller; null for another name or a failure.
    static EVP_PKEY* generate_key(const ustring& keytype);
    // A new key and a SHA-256 signed request for this computer, "qvclient.csr" in `dir`, then the
    // key to key.pem.
    bool create_csr(const ustring& dir, const ustring& keytype, const ustring& common_name, const stringlist& extra_ips);

private:
    ustring cert_;
    ustring key_;
    ustring chain_;
    ustring federated_;
};
