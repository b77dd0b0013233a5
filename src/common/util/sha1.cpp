#include "util/sha1.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "diag/debug.h"
#include "files/fileref.h"
#include "strings/ustring.h"

namespace {

// The digest and how it was obtained. The hot path reads only `md`; the rest is guarded by `mu`.
struct digest_state {
    std::atomic<EVP_MD*> md{nullptr};
    std::mutex mu;
    bool failed = false;                // a fetch failed: report once, do not retry
    OSSL_LIB_CTX* libctx = nullptr;     // where to fetch from (null: default context)

    ~digest_state() { EVP_MD_free(md.exchange(nullptr)); }
};

digest_state& state() {
    static digest_state s;
    return s;
}

// Logs the failed step with OpenSSL's pending errors, then throws.
[[noreturn]] void fail(const char* step) {
    char detail[256] = "no detail";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, detail, sizeof detail);
    ERR_clear_error();
    debug::error(debug::current(), "lowhash: %s: %s", step, detail);
    throw hash_error(step);
}

// One digest context per thread for the one-shot hashes, so a hash allocates nothing.
struct thread_ctx {
    EVP_MD_CTX* ctx = nullptr;
    ~thread_ctx() { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* this_thread_ctx() {
    thread_local thread_ctx tc;
    if (tc.ctx == nullptr && (tc.ctx = EVP_MD_CTX_new()) == nullptr) fail("Unable to create SHA-1 context");
    return tc.ctx;
}

// Contexts of finished hash objects, kept per thread for the next object: making and freeing a
// context cost as much as hashing a short buffer. A context goes back to the list of the thread
// that destroys its object; the list is bounded and freed with its thread.
struct spare_ctxs {
    static constexpr int max = 8;
    EVP_MD_CTX* ctx[max] = {};
    int n = 0;
    ~spare_ctxs() {
        while (n > 0) EVP_MD_CTX_free(ctx[--n]);
    }
};
thread_local spare_ctxs spares;

EVP_MD_CTX* take_ctx() {
    if (spares.n > 0) return spares.ctx[--spares.n];
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c == nullptr) fail("Unable to create SHA-1 context");
    return c;
}

void give_back_ctx(EVP_MD_CTX* c) {
    if (c == nullptr) return;
    if (spares.n < spare_ctxs::max) {
        spares.ctx[spares.n++] = c;
        return;
    }
    EVP_MD_CTX_free(c);
}

void start(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex2(ctx, lowhash::provider(), nullptr) != 1) fail("Unable to start SHA-1 hash");
}

void feed(EVP_MD_CTX* ctx, const void* p, size_t n) {
    if (n != 0 && EVP_DigestUpdate(ctx, p, n) != 1) fail("Unable to hash data");
}

hashcode& finish(EVP_MD_CTX* ctx, hashcode& out) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, md, &len) != 1) fail("Unable to get hash value");
    // The digest is only copied out once it is known to be whole.
    if (len != hashcode::size) fail("SHA-1 digest has the wrong length");
    out = hashcode::from_bytes(md);
    return out;
}

void feed_le(EVP_MD_CTX* ctx, uint64_t v, int nbytes) {
    unsigned char b[8];
    for (int i = 0; i < nbytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    feed(ctx, b, static_cast<size_t>(nbytes));
}

}  // namespace

hash_error::hash_error(const char* what) : what_(what) {}

ustring hash_error::message() const { return ustring(what_); }

const EVP_MD* lowhash::provider() {
    digest_state& s = state();
    if (EVP_MD* md = s.md.load(std::memory_order_acquire)) return md;

    std::lock_guard<std::mutex> g(s.mu);
    if (EVP_MD* md = s.md.load(std::memory_order_relaxed)) return md;
    if (s.failed) throw hash_error("SHA-1 digest unavailable");
    debug::log(debug::current(), "Fetch the SHA-1 digest from OpenSSL.");
    EVP_MD* md = EVP_MD_fetch(s.libctx, "SHA1", nullptr);
    if (md == nullptr) {
        s.failed = true;
        fail("Unable to fetch the SHA-1 digest");
    }
    s.md.store(md, std::memory_order_release);
    return md;
}

void lowhash::reset(OSSL_LIB_CTX* libctx) {
    digest_state& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    EVP_MD_free(s.md.exchange(nullptr));
    s.failed = false;
    s.libctx = libctx;
}

lowhash::lowhash() : ctx_(take_ctx()) {
    try {
        start(ctx_);
        started_ = true;
    } catch (...) {
        EVP_MD_CTX_free(ctx_);
        throw;
    }
}

lowhash::~lowhash() { give_back_ctx(ctx_); }

void lowhash::update(const void* p, size_t n) {
    if (!started_) {
        start(ctx_);
        started_ = true;
    }
    feed(ctx_, p, n);
}

// The context starts over only when the object is used again, so a hasher used once sets up one
// hash, not two.
hashcode& lowhash::final(hashcode& out) {
    if (!started_) start(ctx_);
    started_ = false;
    return finish(ctx_, out);
}

hashcode& lowhash::hash_buffer(hashcode& out, const void* p, size_t n) {
    EVP_MD_CTX* ctx = this_thread_ctx();
    start(ctx);
    feed(ctx, p, n);
    return finish(ctx, out);
}

hashcode& lowhash::hash_fileref(hashcode& out, const fileref& f) {
    if (f.isnull()) return hash_buffer(out, nullptr, 0);
    out = f.hash();
    return out;
}

hashcode& lowhash::hash_cachekey(hashcode& out, const ustring& name, uint32_t a, uint64_t b, uint8_t c,
                                 uint8_t d, uint32_t e, const hashcode& h) {
    ustring lower = name.tolower();
    EVP_MD_CTX* ctx = this_thread_ctx();
    start(ctx);
    feed_le(ctx, a, 4);
    feed_le(ctx, b, 8);
    feed(ctx, &c, 1);
    feed(ctx, &d, 1);
    if (e != 0) feed_le(ctx, e, 4);
    feed(ctx, lower.c_str(), static_cast<size_t>(lower.bytelength()));
    if (!h.is_null()) feed(ctx, h.data(), hashcode::size);
    return finish(ctx, out);
}

hashcode& lowhash::hash_pathkey(hashcode& out, const hashcode& h, const ustring& path_text) {
    EVP_MD_CTX* ctx = this_thread_ctx();
    start(ctx);
    feed(ctx, path_text.c_str(), static_cast<size_t>(path_text.bytelength()));
    feed(ctx, h.data(), hashcode::size);
    return finish(ctx, out);
}
