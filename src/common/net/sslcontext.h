// sslcontext: the process's one TLS context (OpenSSL 3) and the record of its TLS settings.
//
// The record: the published context, the settings the socket library handed over (peer
// verification, cipher level, certificate directory), the trace and structure-check switches taken
// from the debug words at set-up, and the index under which a TLS connection carries its peer.
//
// libinit builds a complete context (TLS_method, minimum TLS 1.2 unless a setting lowers it, options
// by name, the cipher level's list checked, this side's certificate, key and CA chain, peer
// verification) and publishes it only when every step succeeded; a failure frees what was built
// and leaves nothing published, so a later libinit starts over. libinit and libterm run on one
// thread before the first connection and after the last one; the getters are read by any thread.
// OpenSSL 3 does its own locking: no lock or memory callbacks are lent to it.
//
// Cipher levels name the suites of TLS 1.2 and below; TLS 1.3 suites stay OpenSSL's. The suites
// without encryption are offered only when the level is explicitly "cleartext" or "insecure",
// with a warning on every connection. An unknown level or a list OpenSSL refuses fails libinit
// with EXIT_SSL_ERROR.
//
// Debug words read here (set by the flags x06 ... x19): xflag[6] 0x10 no structure check,
// xflag[13] 0x40 no quiet shutdown, xflag[18] 0x20 load no certificate files, xflag[19] 0x400
// the record trace.
#pragma once

#include <cstdint>
#include <cstdio>

#include <openssl/types.h>

#include "strings/ustring.h"

class sslcontext {
public:
    // The published context: a small record (tag "sslcontext") holding the library's context.
    struct holder {
        SSL_CTX* ctx = nullptr;
    };

    // ---- settings that stand in for former built-in choices (set before libinit)
    // Lowest protocol version accepted: "1.2" (default), "1.3", or the older "1.0" / "1.1", which
    // libinit accepts with a warning. False for any other text.
    static bool set_min_version(const ustring& version);
    static int min_version();  // the OpenSSL version number in force (TLS1_2_VERSION by default)

    // ---- the record
    // The context, or null before libinit / after libterm.
    static SSL_CTX* gctx();
    static ustring getpemdir();
    // Sets the certificate directory without a context (libinit does it too); "." when empty.
    static void setpemdir(const ustring& pemdir);
    // pemdir joined with "cert.pem", "key.pem" and "chain.pem".
    static void certpaths(ustring& cert, ustring& key, ustring& chain);
    static bool verifypeer();
    static ustring encrypt_strength();
    static bool tracing();
    static bool structure_check_on();
    // The index under which a connection carries its peer record; taken once per process (the
    // first caller takes it under a once-flag, every later call returns the same index).
    static int32_t appdataindex();
    static int32_t ex_data_index() { return appdataindex(); }

    // ---- set-up and end
    // 0, or EXIT_SSL_ERROR when the level is unknown, its list refused, or a certificate, key or
    // chain unusable (nothing is published then). A second call while a context is published
    // changes nothing and gives 0.
    static int libinit(bool verifypeer, const ustring& encrypt_strength, const ustring& pemdir);
    static void libterm();
    // This side's certificate and key / the trusted chain (and the default paths) into `ctx`.
    static int loadCert(SSL_CTX* ctx, const ustring& cert, const ustring& key);
    static int loadTrustCerts(SSL_CTX* ctx, const ustring& chain);
    // Clears every option of the published context and sets `options`.
    static void setoptions(uint64_t options);
    // Verification of the published context: 0 none, else verifypeer | SSL_VERIFY_PEER with the
    // certificate verification callback.
    static void setverify(int verifypeer);
    // The option set, built from the options' names.
    static uint64_t default_options();

    // ---- cipher levels
    // The suite list of a level (case ignored). Not found: cumulative gives "", otherwise the
    // "legacy" list with an information line. Cumulative: "cleartext" gives "", "insecure" and
    // "legacy" their own list, a higher level the lists from "high" down to it joined with ':'.
    static ustring getciphers(const ustring& name, bool cumulative);
    // Whether the text names a level ("defaultserver" included).
    static bool known_level(const ustring& name);
    // Whether the level offers suites without encryption ("cleartext", "insecure").
    static bool is_cleartext_level(const ustring& name);
    static bool is_low_cipher_level(const ustring& name);
    static ustring defaultlevel();    // "legacy"
    static ustring defaultciphers();  // its list
    // The level's list on a context and/or a connection; false (with an error line) for an unknown
    // level or a list OpenSSL refuses, which leaves the previous list in force.
    static bool setstrength(SSL_CTX* ctx, SSL* ssl, const ustring& strength);
    // A list on the published context, as given; whether OpenSSL took it.
    static bool setciphers(const ustring& list);
    // Verification on a context and/or a connection: peer + fail without a peer certificate and
    // the verification callback, or none.
    static void setverifymode(SSL_CTX* ctx, SSL* ssl, bool on);

    // ---- the record trace
    // One line per TLS record: direction, version, content type and details ("%s %s%s%s%s\n").
    static ustring record_text(int sent, int version, int content_type, const void* bytes, size_t length);
    static void msg_callback(int sent, int version, int content_type, const void* bytes, size_t length,
                             SSL* ssl, void* arg);

    // ---- the structure check
    // Compares what the published context's getters show with the snapshot taken at the end of
    // libinit and reports every field that changed (then takes the new value). True when nothing
    // changed, or when there is no context or no snapshot.
    static bool check_global_context_struct(const char* caller);
    // Takes fields of the live context into the snapshot: 0 the cipher list, 1 the options,
    // 2 the verification mode and callback; other kinds nothing.
    static void sync_saved_struct(int kind);

    // ---- helpers
    // OpenSSL's queued errors onto a C stream; the release's result.
    static int print_errors(FILE* f);
    // Frees the holder's context and empties it (the holder stays).
    static void free_ctx(holder* h);

    // Tests: forget the record's settings (not the index) after libterm.
    static void reset_for_tests();
};
