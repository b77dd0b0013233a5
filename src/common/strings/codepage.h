// Code page selection for conversions between text and UTF-16.
//
// Every conversion (uwstring, the ustring constructor from UTF-16) takes a signed code page
// selector: 0 or more is a Windows code page identifier (including the pseudo identifiers 0 ANSI,
// 1 OEM, 2 Macintosh, 3 the thread's ANSI code page, and 65001 UTF-8); -1 selects
// fspaths_codepage, -2 names_codepage, any other negative value 65001.
//
// The two settings start as 65001 and are set once when a backup or a restore is set up (from the
// encodings record of the backup); conversions read them without a lock.
#pragma once

#include <atomic>
#include <cstdint>

class ustring;

inline constexpr int32_t codepage_utf8 = 65001;
inline constexpr int32_t codepage_select_fspaths = -1;
inline constexpr int32_t codepage_select_names = -2;

// The code page of file-system paths and the code page of names.
inline std::atomic<int32_t> fspaths_codepage{codepage_utf8};
inline std::atomic<int32_t> names_codepage{codepage_utf8};

// The code page a selector stands for (pseudo identifiers 0-3 are left to the converter).
int32_t resolve_codepage(int32_t selector);

// The name of a code page as the system describes it ("1252 (ANSI - Latin I)"); false, and name
// unchanged, when the code page is unknown.
bool codepage_name(uint32_t codepage, ustring& name);
// The same for a selector (resolved first).
bool codepage_name(int32_t selector, ustring& name);
