// Account privilege words of the backup server and their text: the names of the set bits joined
// with "," in a fixed order ("enabled,read,backup"). Bit 0x2 has no name.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

namespace privflags {
constexpr uint32_t enabled = 0x1, superuser = 0x4, create = 0x8, read = 0x10, backup = 0x20, access = 0x40,
                   move = 0x80, remove = 0x100, maint = 0x200, manage = 0x400, fullmanage = 0x800,
                   noticketrequired = 0x1000, ignoreacls = 0x2000, readdir = 0x4000, mclogin = 0x8000,
                   opt1 = 0x10000, opt2 = 0x20000;
}  // namespace privflags

ustring privilege_text(uint32_t privileges);
// The word of a privilege text: names in any order and case, separated by "," (blanks around a
// name are ignored, empty names skipped). False when a word is not a privilege name; the bits
// read so far are still given. The role words (admin, backuponly, readonly) belong to the
// mounted file system, which reads them before calling this.
bool parse_privilege_text(const ustring& text, uint32_t& privileges);
