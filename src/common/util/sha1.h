// lowhash: every SHA-1 digest of the program.
//
// SHA-1 comes from OpenSSL's EVP interface. The digest is fetched once per process, on first
// use, and shared read-only by every thread; each computation has its own digest context. Any
// thread may hash.
//
// A computation that fails (the digest cannot be fetched, or OpenSSL refuses to start, feed or
// finish it) is reported as an error and throws hash_error: a failed computation never hands
// out a hash code. A failed fetch is reported once and not retried (until reset()).
//
// The keyed hashes hash_cachekey and hash_pathkey define the keys under which the caches store
// their entries: their byte compositions are a file format and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "diag/uexception.h"
#include "util/hashcode.h"

class fileref;
class upath;


// Thrown when a SHA-1 computation cannot be carried out; message() says which step failed.
class hash_error : public uexception {
public:
    explicit hash_error(const char* what);
    ustring message() const override;

private:
    const char* what_;
};

class lowhash {
public:
    // Starts an incremental computation (throws hash_error when it cannot).
    lowhash();
    ~lowhash();
    lowhash(const lowhash&) = delete;
    lowhash& operator=(const lowhash&) = delete;

    // Adds n bytes. After final() the hasher starts over, empty.
    void update(const void* p, size_t n);
    // Writes the digest of everything added into out and returns it.
    hashcode& final(hashcode& out);

    // SHA-1 of n bytes at p (n may be 0).
    static hashcode& hash_buffer(hashcode& out, const void* p, size_t n);
    // SHA-1 of all bytes of a file, piece by piece (an empty handle hashes as no bytes).
    static hashcode& hash_fileref(hashcode& out, const fileref& f);

    // Key of the file-name cache: a (4 bytes LE), b (8 bytes LE), c, d, then e (4 bytes LE) only
    // when not 0, then the name in lower case (ustring::tolower, no terminator), then the 20
    // bytes of h only when h is not hashcode::null.
    static hashcode& hash_cachekey(hashcode& out, const ustring& name, uint32_t a, uint64_t b,
                                   uint8_t c, uint8_t d, uint32_t e, const hashcode& h);

    // Key of the directory-element cache: the path's text with backslash separators (as
    // upath::getstring writes it with "\\" as the separator; no terminator), then the 20 bytes of
    // h. The path classes hash through this text form.
    static hashcode& hash_pathkey(hashcode& out, const hashcode& h, const ustring& path_text);
    // The same key of a path object (defined with the path classes, paths/upath.cpp).
    static hashcode& hash_pathkey(hashcode& out, const hashcode& h, const upath& path);

    // The SHA-1 digest, fetched on first use (throws hash_error when it cannot be had).
    static const EVP_MD* provider();

    // Tests: drop the cached digest; the next use fetches it again, from libctx (null: the
    // default library context). Only while no other thread hashes.
    static void reset(OSSL_LIB_CTX* libctx = nullptr);

private:
    EVP_MD_CTX* ctx_;
    bool started_ = false;  // the context is set up for a hash; after final() it starts on next use
};
