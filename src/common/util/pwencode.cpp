#include "util/pwencode.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <mutex>

#include "diag/debug.h"
#include "net/macaddr.h"
#include "net/sslnames.h"
#include "util/sha1.h"

namespace pwencode {
namespace {

std::mutex g_mutex;
std::function<ustring()> g_cluster;

// The keystream of the 40-byte block, and the check byte of a plain block.
bool hmac(const hashcode& key, const unsigned char* data, size_t n, unsigned char (&out)[32]) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    size_t len = 0;
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), hashcode::size, params) == 1 && EVP_MAC_update(ctx, data, n) == 1 &&
              EVP_MAC_final(ctx, out, &len, sizeof out) == 1 && len == sizeof out;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

bool keystream(const hashcode& key, unsigned char (&ks)[block_size]) {
    unsigned char part[32];
    const unsigned char first[] = {'p', 'w', 's', 1}, second[] = {'p', 'w', 's', 2};
    if (!hmac(key, first, sizeof first, part)) return false;
    std::memcpy(ks, part, 32);
    if (!hmac(key, second, sizeof second, part)) return false;
    std::memcpy(ks + 32, part, block_size - 32);
    OPENSSL_cleanse(part, sizeof part);
    return true;
}

bool check_byte(const hashcode& key, const unsigned char* plain, unsigned char& out) {
    unsigned char buf[block_size];  // a label byte and the 39 plain bytes before the check byte
    buf[0] = 'c';
    std::memcpy(buf + 1, plain, block_size - 1);
    unsigned char h[32];
    bool ok = hmac(key, buf, sizeof buf, h);
    out = h[0];
    OPENSSL_cleanse(buf, sizeof buf);
    return ok;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void set_cluster_name_source(std::function<ustring()> source) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_cluster = std::move(source);
}

bool machineid(bool cluster_aware, hashcode& key) {
    try {
        if (cluster_aware) {
            std::function<ustring()> source;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                source = g_cluster;
            }
            ustring cluster = source ? source() : ustring();
            if (!cluster.empty()) {
                debug::log(debug::current(), "machineid: clusterName=%s", cluster.c_str());
                lowhash::hash_buffer(key, cluster.c_str(), static_cast<size_t>(cluster.bytelength()));
                return true;
            }
        }
        tmacaddr mac;
        if (!mac.isnull()) {
            uint8_t record[tmacaddr::stored];
            mac.to_bytes(record);
            lowhash::hash_buffer(key, record, sizeof record);
            return true;
        }
        debug::log(debug::current(), "machineid: invalid macaddr for eth0 (bad NIC?) '%s'", "no adapter address");
        ustring host = sslnames::fqdn().tolower();
        if (host.empty()) host = sslnames::hostname().tolower();
        lowhash::hash_buffer(key, host.c_str(), static_cast<size_t>(host.bytelength()));
        return true;
    } catch (const hash_error&) {
        // Reported by lowhash; no key means no attempt, never a zero key.
        return false;
    }
}

}  // namespace pwencode

using namespace pwencode;

int encodepassword(const char* password, char* out, size_t outsize, bool cluster_aware) {
    if (out == nullptr || outsize <= text_size) return 1;
    size_t n = password != nullptr ? std::strlen(password) : 0;
    if (n > plain_max) return 2;
    hashcode key;
    if (!machineid(cluster_aware, key)) return 3;
    unsigned char block[block_size] = {}, ks[block_size];
    block[0] = static_cast<unsigned char>(n);
    std::memcpy(block + 1, password, n);
    int rc = 0;
    if (!check_byte(key, block, block[block_size - 1]) || !keystream(key, ks)) rc = 4;
    if (rc == 0) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < block_size; ++i) {
            unsigned char b = block[i] ^ ks[i];
            out[2 * i] = digits[b >> 4];
            out[2 * i + 1] = digits[b & 15];
        }
        out[text_size] = '\0';
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(ks, sizeof ks);
    return rc;
}

int _decodepassword(const char* text, char* out, const hashcode& key) {
    if (text == nullptr || out == nullptr || std::strlen(text) != text_size) return 1;
    unsigned char block[block_size], ks[block_size];
    for (size_t i = 0; i < block_size; ++i) {
        int hi = hexval(text[2 * i]), lo = hexval(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return 2;
        block[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (!keystream(key, ks)) return 3;
    for (size_t i = 0; i < block_size; ++i) block[i] ^= ks[i];
    OPENSSL_cleanse(ks, sizeof ks);
    int rc = 0;
    size_t n = block[0];
    unsigned char check = 0;
    if (n > plain_max) {
        debug::log(debug::current(), "_decodepassword plen=%d", static_cast<int>(n));
        rc = 10;
    } else if (std::memchr(block + 1, 0, n) != nullptr) {
        rc = 11;
    } else {
        for (size_t i = 1 + n; i < block_size - 1 && rc == 0; ++i)
            if (block[i] != 0) rc = 12;
        if (rc == 0 && !check_byte(key, block, check)) rc = 3;
        if (rc == 0 && check != block[block_size - 1]) rc = 13;
    }
    if (rc == 0) {
        std::memcpy(out, block + 1, n);
        out[n] = '\0';
    }
    OPENSSL_cleanse(block, sizeof block);
    return rc;
}

int decodepassword(const char* text, char* out, bool cluster_aware) {
    debug* d = debug::current();
    int rc = 3;
    hashcode key;
    if (cluster_aware) {
        debug::log(d, "decodepassword: trying to decode password with cluster-aware hash");
        rc = machineid(true, key) ? _decodepassword(text, out, key) : 3;
        if (rc == 0) return 0;
        debug::log(d, "decodepassword: decoding password with cluster-aware hash failed with err code %d", rc);
    }
    debug::log(d, "decodepassword: trying to decode password with NON-cluster-aware hash");
    rc = machineid(false, key) ? _decodepassword(text, out, key) : 3;
    if (rc == 0) return 0;
    debug::log(d, "decodepassword: decoding password with NON-cluster-aware hash failed with err code %d", rc);
    return rc;
}
