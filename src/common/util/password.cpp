#include "util/password.h"

#include <openssl/crypto.h>

#include <cstring>

#include "diag/debug.h"
#include "util/pwencode.h"

namespace {

bool allowed(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
           c >= 0x80;
}

bool is_hex_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

password::password(const ustring& text) : ustring(text) {
    decodestored();
    if (ishashform()) {
        debug::log(debug::current(), "Improper use of encoded password detected - Deleted!");
        wipe();
        clear();
    }
}

bool password::wellformed_hashform() const {
    if (bytelength() != 45 || std::strncmp(c_str(), "enc{", 4) != 0 || c_str()[44] != '}') return false;
    for (int i = 4; i < 44; ++i)
        if (!is_hex_digit(static_cast<unsigned char>(c_str()[i]))) return false;
    return true;
}

ustring password::hashtext() const {
    if (std::strncmp(c_str(), "enc{", 4) != 0) return *this;
    if (!wellformed_hashform()) return ustring();
    return ustring(c_str() + 4, 40);
}

bool password::ishashform() const {
    ustring h = hashtext();
    return !h.empty() && std::strcmp(h.c_str(), c_str()) != 0;
}

hashcode password::gethashcode() const {
    ustring h = hashtext();
    hashcode out;
    if (h.bytelength() != 40 || !hashcode::parse(h.c_str(), 40, out)) {
        debug::assert_fail("false", "password", __LINE__);
        return hashcode::null;
    }
    return out;
}

bool password::isascii() const {
    for (int i = 0; i < bytelength(); ++i)
        if (data()[i] >= 0x80) return false;
    return true;
}

bool password::hasletter() const {
    for (int i = 0; i < bytelength(); ++i) {
        unsigned char c = data()[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
}

bool password::hasdigit() const {
    for (int i = 0; i < bytelength(); ++i)
        if (data()[i] >= '0' && data()[i] <= '9') return true;
    return false;
}

bool password::hasinvalidchar() const {
    for (int i = 0; i < bytelength(); ++i)
        if (!allowed(data()[i])) return true;
    return false;
}

ustring password::check() const {
    if (isnull()) return "Password is undefined";
    if (istooshort()) return "Password must be at least 6 characters (or 6 bytes if UTF-8)";
    if (std::strncmp(c_str(), "enc{", 4) == 0 && !wellformed_hashform())
        return "Hashcode encoding of password is invalid  (Use \"enc{HASHCODE}\" where HASHCODE is 20 bytes)";
    if (istoolong()) return "Password is too long";
    if (isascii() && !hasletter()) return "Password must contain at least one alphabetic character [a-zA-Z]\n";
    if (hasinvalidchar()) return "Password contains an invalid character (![a-zA-Z0-9._-] or !UTF-8)\n";
    return "Password is valid";
}

bool password::isvalid() const {
    if (wellformed_hashform()) return true;
    return !istooshort() && !istoolong() && (hasletter() || !isascii()) && !hasinvalidchar();
}

void password::decodestored() {
    if (bytelength() != static_cast<int32_t>(pwencode::text_size)) return;
    char buf[pwencode::decode_buffer] = {};
    if (decodepassword(c_str(), buf, true) == 0) {
        // decodepassword already tried the key without the cluster name after the cluster-aware one.
        size_t n = std::strlen(buf);
        if (n < 32) {
            wipe();
            *static_cast<ustring*>(this) = ustring(buf);
        }
    }
    OPENSSL_cleanse(buf, sizeof buf);
}
