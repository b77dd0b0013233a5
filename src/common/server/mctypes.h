// Fixed-width records of account-manager requests: the 32-byte secret text field (BN_SEC_T), the
// 36-byte credential MSGX_CRED_T and the 112-byte authorization MSGX_AUTH_T.
//
// MSGX_CRED_T (LE): kind u32 (0 none, 1 clear-text password, 2 binary digest), value 32 bytes
// (kind 1: the text, at most 30 characters, zero-filled; kind 2: 20 digest bytes, 12 zero bytes).
// MSGX_AUTH_T: username 32 (BN_SEC_T), domainid u32, privlevel u32, credentials 36, domainname 32
// (BN_SEC_T), pathlevel u32. Its first 108 bytes are the account record of a block's owner.
//
// Both hold secrets: every copy wipes itself (OPENSSL_cleanse) when it goes, and their printed
// forms show the credentials as "*****". A kind-1 credential's text leaves only through
// toPassword() and image(), which are for building requests, never for log lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/ustring.h"
#include "util/hashcode.h"

namespace BN_SEC_T {
constexpr size_t size = 32;
// Zeroes the field; copies a text shorter than 32 characters with its terminator. Otherwise logs
// "BN_SEC_T::set  Invalid parameters" and leaves the field zero (false).
bool set(unsigned char* field, const char* text);
bool set(unsigned char* field, const ustring& text);
// The text up to its NUL, at most 31 bytes (never past the field).
ustring text(const unsigned char* field);
bool isnull(const unsigned char* field) noexcept;
}  // namespace BN_SEC_T

class MSGX_CRED_T {
public:
    static constexpr size_t size = 36;
    static constexpr uint32_t none = 0, cleartext = 1, binary = 2;
    static constexpr size_t max_text = 30;

    MSGX_CRED_T() = default;
    MSGX_CRED_T(const MSGX_CRED_T&) = default;
    MSGX_CRED_T& operator=(const MSGX_CRED_T&) = default;
    ~MSGX_CRED_T() { clear(); }

    uint32_t kind() const noexcept;
    explicit operator bool() const noexcept { return kind() != none; }
    void clear() noexcept;

    // Empty: kind 0; "enc{<40 hex digits>}": kind 2 with those bytes; other text: kind 1 with its
    // first 30 characters.
    void fromPassword(const ustring& text);
    // Kind 1: the stored text through the stored-password decoder; a hash form is dropped (logged)
    // and gives "". Other kinds: "".
    ustring toPassword() const;
    // Kind 1: SHA-1 of the first 20 value bytes; kind 2: the stored bytes; kind 0: null.
    hashcode digest() const;
    // As digest without the kind-2 branch.
    hashcode textDigest() const;
    // Kind 1: the text; other kinds: the 32 value bytes as hexadecimal text.
    ustring image() const;
    // What a log line shows.
    static const char* masked() noexcept { return "*****"; }
    // A non-empty text of at most 64 hexadecimal digits (an even number) into the value: kind 2.
    // Anything else leaves the record zero (false).
    bool fromHex(const ustring& text);
    void nullDigest() noexcept;
    // Kind 2 with 20 bytes from the crypto library's generator; false (record zero) when it fails.
    bool randomDigest();

    const unsigned char* bytes() const noexcept { return b_; }
    unsigned char* bytes() noexcept { return b_; }

private:
    unsigned char b_[size] = {};
};

class MSGX_AUTH_T {
public:
    static constexpr size_t size = 112;
    static constexpr size_t account_size = 108;
    static constexpr uint32_t off_username = 0, off_domainid = 32, off_privlevel = 36, off_cred = 40, off_domainname = 76,
                              off_pathlevel = 108;
    static constexpr uint32_t no_level = 0xFFFFFFFFu;

    MSGX_AUTH_T() = default;
    MSGX_AUTH_T(const MSGX_AUTH_T&) = default;
    MSGX_AUTH_T& operator=(const MSGX_AUTH_T&) = default;
    ~MSGX_AUTH_T();

    bool setName(const ustring& user);
    bool setName(const ustring& user, uint32_t domainid);
    bool setName(const ustring& user, uint32_t domainid, uint32_t privlevel);
    // username, domainid 0, privlevel, credentials, domainname; a domain of decimal digits becomes
    // domainid (0 when it does not parse) with an empty domainname.
    void set(const ustring& user, const ustring& domain, uint32_t level, const MSGX_CRED_T& cred);
    // From a password: fromPassword, set with level 0xFFFFFFFF, then pathlevel.
    void set(const ustring& user, const ustring& domain, const ustring& password, uint32_t pathlevel);
    // An account record with domain 1.
    void setAccount(const ustring& name, uint32_t level, const MSGX_CRED_T& cred);
    // The 108-byte account record (avail bytes there) and a path level.
    bool setAccount(const unsigned char* account, size_t avail, uint32_t pathlevel);
    // The anonymous authorization of look-ups that need no login ("anonuser"@"quendel", or an
    // empty user name), level 0xFFFFFFFF, kind-0 credential.
    static MSGX_AUTH_T anonymous(uint32_t pathlevel, bool with_user = true);

    ustring username() const { return BN_SEC_T::text(b_ + off_username); }
    ustring domainname() const { return BN_SEC_T::text(b_ + off_domainname); }
    uint32_t domainid() const noexcept;
    uint32_t privlevel() const noexcept;
    uint32_t pathlevel() const noexcept;
    void setDomainid(uint32_t v) noexcept;
    void setPrivlevel(uint32_t v) noexcept;
    void setPathlevel(uint32_t v) noexcept;
    MSGX_CRED_T credentials() const;
    void setCredentials(const MSGX_CRED_T& c) noexcept;
    // Zeroes the name and credential fields (what request builders do to temporary copies).
    void wipeSecrets() noexcept;

    // "username: %s,  domainid: %d,  privilege: %s,  credentials: *****,  domainname: %s,  pathlevel: %d".
    ustring text() const;

    void write(unsigned char* out) const noexcept;
    static MSGX_AUTH_T read(const unsigned char* in) noexcept;
    const unsigned char* bytes() const noexcept { return b_; }
    unsigned char* bytes() noexcept { return b_; }

private:
    unsigned char b_[size] = {};
};
