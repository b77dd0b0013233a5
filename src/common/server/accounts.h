// Account names, references, privilege records and account paths of the backup server.
//
// References: the plain form "ref{<40 hex digits>}" and the checked form "ref{<40 hex digits><8
// check digits>}", whose check digits are the first 8 lower-case hex digits of the SHA-1 of a fixed
// 7-character text followed by the 40 digits in lower case. A reference that is malformed in any
// way (a digit that is not hexadecimal included) gives the null hash code.
//
// The privilege record is 40 bytes: a 32-byte NUL-padded user name, the domain id and the privilege
// word (u32 LE each), read and written field by field.
#pragma once

#include <cstdint>

#include "strings/ustring.h"
#include "util/hashcode.h"

namespace accounts {

// The fixed text of the reference check.
constexpr const char* ref_check_text = "qvacref";

// No byte 0-44, '/', ':' to '@', '[' to '^', '`', '{' to '~', 127; plain or valid UTF-8.
bool validAccountName(const ustring& name);

bool isRef(const ustring& text);
hashcode refHash(const ustring& text);
hashcode checkedRefHash(const ustring& text);
ustring makeRef(const hashcode& h);
ustring makeCheckedRef(const hashcode& h);

// '\' turned into '/' and "//" collapsed.
ustring accountPath(const ustring& text);
// Fills username, domain and homeacnt from an --id text "user@domain/home"; false for an empty id.
bool splitId(const ustring& id, ustring& username, ustring& domain, ustring& homeacnt);
// Makes an absolute account path relative to the authorization domain; false (error message)
// when it lies outside.
bool inAuthDomain(const ustring& domain, ustring& path);

struct privilege_record {
    static constexpr size_t size = 40;
    static constexpr size_t name_size = 32;
    ustring username;  // at most 31 bytes travel
    uint32_t domainid = 0;
    uint32_t privlevel = 0;

    void write(uint8_t* out) const noexcept;
    static privilege_record read(const uint8_t* in);
    // "username: %s,  domainid: %d,  privilege: %s" with the privilege text.
    ustring privilegeText() const;
    // "username: %s,  domainid: %d,  privlevel: %#x\n".
    ustring privlevelText() const;
};

}  // namespace accounts
