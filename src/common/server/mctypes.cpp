#include "server/mctypes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"
#include "server/privileges.h"
#include "util/lebytes.h"
#include "util/password.h"
#include "util/sha1.h"

using lebytes::get32;
using lebytes::put32;

namespace {
int hexval(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
}  // namespace

// ---- BN_SEC_T ----

bool BN_SEC_T::set(unsigned char* field, const char* text) {
    std::memset(field, 0, size);
    if (text == nullptr || std::strlen(text) >= size) {
        debug::error(debug::current(), "BN_SEC_T::set  Invalid parameters");
        return false;
    }
    std::memcpy(field, text, std::strlen(text));
    return true;
}

bool BN_SEC_T::set(unsigned char* field, const ustring& text) { return set(field, text.c_str()); }

ustring BN_SEC_T::text(const unsigned char* field) {
    const void* z = std::memchr(field, 0, size - 1);
    const size_t n = z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - field) : size - 1;
    return ustring(reinterpret_cast<const char*>(field), static_cast<int>(n));
}

bool BN_SEC_T::isnull(const unsigned char* field) noexcept {
    for (size_t i = 0; i < size; ++i)
        if (field[i] != 0) return false;
    return true;
}

// ---- MSGX_CRED_T ----

uint32_t MSGX_CRED_T::kind() const noexcept { return get32(b_); }
void MSGX_CRED_T::clear() noexcept { OPENSSL_cleanse(b_, size); }

void MSGX_CRED_T::fromPassword(const ustring& text) {
    clear();
    if (text.empty()) return;
    // The hash-code form "enc{<40 hex digits>}" carries the digest itself.
    hashcode h;
    if (text.bytelength() == 45 && std::strncmp(text.c_str(), "enc{", 4) == 0 && text.c_str()[44] == '}' &&
        hashcode::parse(text.c_str() + 4, 40, h)) {
        put32(b_, binary);
        std::memcpy(b_ + 4, h.data(), hashcode::size);
        return;
    }
    put32(b_, cleartext);
    const size_t n = static_cast<size_t>(text.bytelength());
    std::memcpy(b_ + 4, text.c_str(), n < max_text ? n : max_text);
}

ustring MSGX_CRED_T::toPassword() const {
    if (kind() != cleartext) return ustring();
    char buf[33] = {};
    std::memcpy(buf, b_ + 4, 32);
    // password decodes a stored form and drops a hash form with its log line.
    password p{ustring(buf)};
    OPENSSL_cleanse(buf, sizeof buf);
    ustring out(p.c_str());
    p.wipe();
    return out;
}

hashcode MSGX_CRED_T::textDigest() const {
    hashcode h;
    if (kind() != cleartext) return hashcode::null;
    lowhash::hash_buffer(h, b_ + 4, 20);
    return h;
}

hashcode MSGX_CRED_T::digest() const {
    if (kind() == binary) return hashcode::from_bytes(b_ + 4);
    return textDigest();
}

ustring MSGX_CRED_T::image() const {
    if (kind() == cleartext) {
        char buf[33] = {};
        std::memcpy(buf, b_ + 4, 32);
        ustring t(buf);
        OPENSSL_cleanse(buf, sizeof buf);
        return t;
    }
    static const char digits[] = "0123456789abcdef";
    char out[65];
    for (size_t i = 0; i < 32; ++i) {
        out[2 * i] = digits[b_[4 + i] >> 4];
        out[2 * i + 1] = digits[b_[4 + i] & 15];
    }
    out[64] = 0;
    return ustring(out);
}

bool MSGX_CRED_T::fromHex(const ustring& text) {
    clear();
    const size_t n = static_cast<size_t>(text.bytelength());
    if (n == 0 || n > 64 || n % 2 != 0) return false;
    const char* t = text.c_str();
    for (size_t i = 0; i < n; ++i)
        if (hexval(t[i]) < 0) return false;
    for (size_t i = 0; i < n / 2; ++i) b_[4 + i] = static_cast<unsigned char>(hexval(t[2 * i]) << 4 | hexval(t[2 * i + 1]));
    put32(b_, binary);
    return true;
}

void MSGX_CRED_T::nullDigest() noexcept {
    clear();
    put32(b_, binary);
}

bool MSGX_CRED_T::randomDigest() {
    clear();
    // A password nobody can guess: bytes from the crypto library's generator, not rand() and the time.
    if (RAND_bytes(b_ + 4, static_cast<int>(hashcode::size)) != 1) {
        clear();
        debug::error(debug::current(), "MSGX_CRED_T::randomDigest  unable to obtain random bytes");
        return false;
    }
    put32(b_, binary);
    return true;
}

// ---- MSGX_AUTH_T ----

MSGX_AUTH_T::~MSGX_AUTH_T() { OPENSSL_cleanse(b_, size); }

uint32_t MSGX_AUTH_T::domainid() const noexcept { return get32(b_ + off_domainid); }
uint32_t MSGX_AUTH_T::privlevel() const noexcept { return get32(b_ + off_privlevel); }
uint32_t MSGX_AUTH_T::pathlevel() const noexcept { return get32(b_ + off_pathlevel); }
void MSGX_AUTH_T::setDomainid(uint32_t v) noexcept { put32(b_ + off_domainid, v); }
void MSGX_AUTH_T::setPrivlevel(uint32_t v) noexcept { put32(b_ + off_privlevel, v); }
void MSGX_AUTH_T::setPathlevel(uint32_t v) noexcept { put32(b_ + off_pathlevel, v); }

MSGX_CRED_T MSGX_AUTH_T::credentials() const {
    MSGX_CRED_T c;
    std::memcpy(c.bytes(), b_ + off_cred, MSGX_CRED_T::size);
    return c;
}

void MSGX_AUTH_T::setCredentials(const MSGX_CRED_T& c) noexcept { std::memcpy(b_ + off_cred, c.bytes(), MSGX_CRED_T::size); }

bool MSGX_AUTH_T::setName(const ustring& user) { return BN_SEC_T::set(b_ + off_username, user); }
bool MSGX_AUTH_T::setName(const ustring& user, uint32_t domainid) {
    setDomainid(domainid);
    return setName(user);
}
bool MSGX_AUTH_T::setName(const ustring& user, uint32_t domainid, uint32_t privlevel) {
    setPrivlevel(privlevel);
    return setName(user, domainid);
}

void MSGX_AUTH_T::set(const ustring& user, const ustring& domain, uint32_t level, const MSGX_CRED_T& cred) {
    BN_SEC_T::set(b_ + off_username, user);
    setDomainid(0);
    setPrivlevel(level);
    setCredentials(cred);
    BN_SEC_T::set(b_ + off_domainname, domain);
    const char* d = domain.c_str();
    bool digits = *d != 0;
    for (const char* p = d; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    if (digits) {
        // A numeric domain travels as its id, with no name.
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(d, &end, 10);
        setDomainid(errno == 0 && v <= 0xFFFFFFFFull ? static_cast<uint32_t>(v) : 0);
        std::memset(b_ + off_domainname, 0, BN_SEC_T::size);
    }
}

void MSGX_AUTH_T::set(const ustring& user, const ustring& domain, const ustring& pw, uint32_t pathlevel) {
    MSGX_CRED_T c;
    c.fromPassword(pw);
    set(user, domain, no_level, c);
    setPathlevel(pathlevel);
}

void MSGX_AUTH_T::setAccount(const ustring& name, uint32_t level, const MSGX_CRED_T& cred) {
    BN_SEC_T::set(b_ + off_username, name);
    setDomainid(1);
    setPrivlevel(level);
    setCredentials(cred);
    std::memset(b_ + off_domainname, 0, BN_SEC_T::size);
}

bool MSGX_AUTH_T::setAccount(const unsigned char* account, size_t avail, uint32_t pathlevel) {
    if (account == nullptr || avail < account_size) return false;
    std::memcpy(b_, account, account_size);
    setPathlevel(pathlevel);
    return true;
}

MSGX_AUTH_T MSGX_AUTH_T::anonymous(uint32_t pathlevel, bool with_user) {
    MSGX_AUTH_T a;
    MSGX_CRED_T c;
    c.fromPassword(password(ustring()));
    a.set(with_user ? ustring("anonuser") : ustring(), ustring("quendel"), no_level, c);
    a.setPathlevel(pathlevel);
    return a;
}

void MSGX_AUTH_T::wipeSecrets() noexcept {
    OPENSSL_cleanse(b_ + off_username, BN_SEC_T::size);
    OPENSSL_cleanse(b_ + off_cred, MSGX_CRED_T::size);
}

ustring MSGX_AUTH_T::text() const {
    return ustring::format("username: %s,  domainid: %d,  privilege: %s,  credentials: %s,  domainname: %s,  pathlevel: %d",
                           username().c_str(), static_cast<int>(domainid()), privilege_text(privlevel()).c_str(), MSGX_CRED_T::masked(),
                           domainname().c_str(), static_cast<int>(pathlevel()));
}

void MSGX_AUTH_T::write(unsigned char* out) const noexcept { std::memcpy(out, b_, size); }

MSGX_AUTH_T MSGX_AUTH_T::read(const unsigned char* in) noexcept {
    MSGX_AUTH_T a;
    std::memcpy(a.b_, in, size);
    return a;
}
