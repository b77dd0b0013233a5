// bufcipher: the AES ciphers of enciphered buffers (files/fileref_compress.cpp).
//
// Modes 1 to 4 are AES-128-ECB, AES-128-CBC, AES-256-ECB and AES-256-CBC through OpenSSL's EVP
// interface with its default PKCS#7 padding: the output is the input rounded up to the next
// multiple of 16 and always 1 to 16 bytes longer. Each cipher is fetched from OpenSSL once, on
// first use, and shared read-only by every thread; each pass runs on a cipher context of the
// calling thread, so any thread may encipher or decipher at any time. The context keeps the
// cipher's working state from pass to pass (making it afresh costs more than a 4 KiB pass).
//
// Keys are never logged, and the copies made of them here are wiped after use; so is the key
// schedule, which is overwritten when each pass ends.
#pragma once

#include <cstdint>

#include <openssl/types.h>

namespace bufcipher {

// The fixed initialisation vector of both CBC modes. It is not stored in a buffer: every buffer
// ever written in a CBC mode deciphers only with this value, so it must never change.
extern const unsigned char cbc_iv[16];

// Cipher name of a mode ("AES-128-ECB" ...), null for a number outside 1 to 4.
const char* name(int32_t mode) noexcept;
// Key length in bytes of a mode 0 to 4 (0 for mode 0), -1 for any other number.
int32_t keysize(int32_t mode) noexcept;
// The cipher of a mode 1 to 4, fetched once; null for another number or when OpenSSL could not
// supply it (reported once as an error, not retried until reset).
const EVP_CIPHER* cipher(int32_t mode);

// Result codes of run.
enum : int32_t { ok = 0, init_failed = -2, update_failed = -3, final_failed = -4, release_failed = -5 };

// One pass of a mode's cipher over n bytes at in into out, which must hold n + 16 bytes. key
// holds keysize(mode) bytes. total receives the bytes written. On decryption the padding is
// checked and removed (a wrong key or damaged data fails with final_failed).
int32_t run(bool encrypt, int32_t mode, const unsigned char* key, const unsigned char* in, uint32_t n,
            unsigned char* out, int64_t& total);

// Tests: drop the fetched ciphers; the next use fetches them again from libctx (null: the default
// library context). Only while no other thread enciphers. The contexts of other threads let go of
// the old ciphers at their next pass (or when the thread ends): a library context whose ciphers
// were used may be freed only after that.
void reset(OSSL_LIB_CTX* libctx = nullptr);

}  // namespace bufcipher
