// Self-relative security descriptors as bytes: checked reading into their parts, building from
// parts, the parts a SECURITY_INFORMATION word selects, and the descriptor a file without one of
// its own reports.
//
// Layout (little-endian): revision 1, a zero byte, the control word (SE_SELF_RELATIVE set), then
// the offsets of owner, group, system list and discretionary list (0: absent). A SID is revision 1,
// a count of at most 15 sub-authorities, a 6-byte authority and the 32-bit sub-authorities; an
// access-control list is revision 2 or 4, a zero byte, its size, its entry count and a zero word,
// then entries of a type byte, a flags byte and their own size. Every offset and length is
// checked against the bytes there; a descriptor that fails is refused, never read past its end.
//
// Threads: any; no state.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SELF_RELATIVE = 0x8000;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;

namespace secdesc {

struct parts {
    WORD control = SE_SELF_RELATIVE;  // the control word without the presence bits of absent lists
    std::string owner, group;         // SIDs; empty when absent
    bool has_sacl = false, has_dacl = false;
    std::string sacl, dacl;           // lists; empty with has_* set is a null list
};

// Reads a descriptor; false when it is not a sound self-relative descriptor.
bool parse(const void* bytes, size_t size, parts& out);
bool parse(const std::string& bytes, parts& out);
// The self-relative bytes of the parts (system list, discretionary list, owner, group).
std::string build(const parts& p);
// The parts of `full` that `info` selects (the others absent).
std::string select(const std::string& full, DWORD info);
// `current` with the parts `info` selects taken from `given`; false when `given` is not sound.
bool merge(const std::string& current, const std::string& given, DWORD info, std::string& out);
// The descriptor of a file that has none stored: owner Administrators, group SYSTEM, and a
// discretionary list giving SYSTEM and Administrators full access and Users read and execute.
std::string default_descriptor();
// The bytes of a SID text "S-1-5-32-544" (empty when the text is no SID).
std::string sid_from_text(const std::string& text);

}  // namespace secdesc
