// Win32-shaped locale queries: GetSystemDefaultLCID, GetUserDefaultLCID, GetLocaleInfoW.
//
// The answers describe the simulated host's locale. A host description may set it
// (winlocale::set_host_locale); otherwise the default host follows the process's own locale
// (LC_ALL, then LANG: "en_US.UTF-8" gives 0x409), read from a small table of the locales the seam
// knows. A locale it does not know, or none at all ("C", "POSIX", unset), is 0x409 (English, United
// States). System and user default are the same locale.
//
// Threads: any thread may ask; set_host_locale is for start-up and tests.
#pragma once

#include <string>

#include "platform/wintypes.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;        // language id as 4 hexadecimal digits ("0409")
constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;        // language name in English ("English")
constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x0004;  // language name in itself ("Deutsch")

LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
// Copies the value with its terminating zero into data (cch characters of room) and answers the
// characters copied; cch 0 answers the room needed. 0 with the last error ERROR_INSUFFICIENT_BUFFER
// (room too small), ERROR_INVALID_FLAGS (a type not known here) or ERROR_INVALID_PARAMETER (an
// unknown locale id, or data null with cch above 0).
int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int cch);

namespace winlocale {

// The locale id of a POSIX locale name ("de_DE.UTF-8", "fr_FR@euro"); 0 when the table does not
// know it.
LCID lcid_of(const std::string& posix_name);
// The simulated host's locale: 0 goes back to following the process locale.
void set_host_locale(LCID id);
// The character set named by the process locale ("UTF-8" of "en_US.UTF-8"); empty when unknown.
std::string env_codeset();

}  // namespace winlocale
