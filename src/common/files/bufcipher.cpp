#include "files/bufcipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "diag/debug.h"

namespace bufcipher {

// Chosen once for this implementation and pinned by the golden buffers of the tests.
const unsigned char cbc_iv[16] = {'Q', 'v', 'B', 'u', 'f', 'f', 'e', 'r', 'C', 'B', 'C', '-', 'I', 'V', '0', '1'};

namespace {

constexpr const char* names[5] = {nullptr, "AES-128-ECB", "AES-128-CBC", "AES-256-ECB", "AES-256-CBC"};
constexpr int32_t keysizes[5] = {0, 16, 16, 32, 32};

// The fetched ciphers. The hot path reads only the atomics; fetching and resetting hold `mu`.
// `generation` counts resets, so that every thread drops cipher state made before one.
struct cipher_state {
    std::atomic<EVP_CIPHER*> ciphers[5] = {};
    std::atomic<uint64_t> generation{0};
    std::mutex mu;
    bool failed[5] = {};
    OSSL_LIB_CTX* libctx = nullptr;

    void drop() {
        for (auto& c : ciphers) EVP_CIPHER_free(c.exchange(nullptr));
        for (bool& f : failed) f = false;
    }
    ~cipher_state() { drop(); }
};

cipher_state& state() {
    static cipher_state s;
    return s;
}

// One cipher context per thread. It keeps the provider's cipher state from pass to pass: giving
// that state a new key costs a key schedule, while making it afresh (what a context reset or an
// initialisation naming the cipher again does) costs an allocation, a wipe, and two updates of
// the cipher's reference count, a counter every thread shares. After each pass the key schedule
// is overwritten with that of an all-zero key, so no key outlives its pass.
struct thread_ctx {
    EVP_CIPHER_CTX* ctx = nullptr;
    const EVP_CIPHER* cipher = nullptr;  // the cipher ctx holds state for; null: none
    uint64_t generation = 0;             // of cipher_state when ctx was last cleared
    ~thread_ctx() { EVP_CIPHER_CTX_free(ctx); }

    // Back to an empty context (frees the provider's state, wiping it).
    bool clear() {
        cipher = nullptr;
        return EVP_CIPHER_CTX_reset(ctx) == 1;
    }
};

thread_ctx* this_thread_ctx() {
    thread_local thread_ctx tc;
    if (tc.ctx == nullptr) {
        tc.ctx = EVP_CIPHER_CTX_new();
        if (tc.ctx == nullptr) return nullptr;
        tc.generation = state().generation.load(std::memory_order_acquire);
    }
    return &tc;
}

constexpr unsigned char zero_key[32] = {};

}  // namespace

const char* name(int32_t mode) noexcept { return mode >= 1 && mode <= 4 ? names[mode] : nullptr; }

int32_t keysize(int32_t mode) noexcept { return mode >= 0 && mode <= 4 ? keysizes[mode] : -1; }

const EVP_CIPHER* cipher(int32_t mode) {
    if (mode < 1 || mode > 4) return nullptr;
    cipher_state& s = state();
    if (EVP_CIPHER* c = s.ciphers[mode].load(std::memory_order_acquire)) return c;
    std::lock_guard<std::mutex> g(s.mu);
    if (EVP_CIPHER* c = s.ciphers[mode].load(std::memory_order_relaxed)) return c;
    if (s.failed[mode]) return nullptr;
    EVP_CIPHER* c = EVP_CIPHER_fetch(s.libctx, names[mode], nullptr);
    if (c == nullptr) {
        char detail[256] = "no detail";
        if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, detail, sizeof detail);
        ERR_clear_error();
        s.failed[mode] = true;
        debug::error(debug::current(), "Unable to fetch cipher %s: %s", names[mode], detail);
        return nullptr;
    }
    s.ciphers[mode].store(c, std::memory_order_release);
    return c;
}

void reset(OSSL_LIB_CTX* libctx) {
    cipher_state& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.drop();
    s.libctx = libctx;
    s.generation.fetch_add(1, std::memory_order_acq_rel);
    if (thread_ctx* tc = this_thread_ctx()) tc->clear();
}

int32_t run(bool encrypt, int32_t mode, const unsigned char* key, const unsigned char* in, uint32_t n,
            unsigned char* out, int64_t& total) {
    total = 0;
    const EVP_CIPHER* c = cipher(mode);
    thread_ctx* tc = this_thread_ctx();
    if (c == nullptr || tc == nullptr || n > 0x7FFFFFF0u) return init_failed;
    EVP_CIPHER_CTX* ctx = tc->ctx;
    const uint64_t gen = state().generation.load(std::memory_order_acquire);
    if (tc->generation != gen) {
        tc->clear();
        tc->generation = gen;
    }
    const unsigned char* iv = EVP_CIPHER_get_iv_length(c) > 0 ? cbc_iv : nullptr;
    int32_t res = ok;
    int outl = 0, finl = 0;
    static const unsigned char none = 0;  // EVP wants a pointer even for no input
    // Naming the cipher makes its state afresh: only when the context holds another one.
    const EVP_CIPHER* fresh = tc->cipher == c ? nullptr : c;
    if (EVP_CipherInit_ex2(ctx, fresh, key, iv, encrypt ? 1 : 0, nullptr) != 1) {
        res = init_failed;
    } else {
        tc->cipher = c;
        if (EVP_CipherUpdate(ctx, out, &outl, n != 0 ? in : &none, static_cast<int>(n)) != 1)
            res = update_failed;
        else if (EVP_CipherFinal_ex(ctx, out + outl, &finl) != 1)
            res = final_failed;
        else
            total = static_cast<int64_t>(outl) + finl;
    }
    // Wipes the key schedule: the zero key's replaces it. After a failed pass, or when that
    // fails, the state is freed (and wiped) instead.
    if (res != ok || EVP_CipherInit_ex2(ctx, nullptr, zero_key, nullptr, -1, nullptr) != 1) {
        if (!tc->clear() && res == ok) res = release_failed;
        ERR_clear_error();
    }
    return res;
}

}  // namespace bufcipher
