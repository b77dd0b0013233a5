// Code pages of the simulated Windows host: the code page queries and the conversions between
// code-page text and UTF-16 (MultiByteToWideChar / WideCharToMultiByte), with Windows' contract:
// sizes in units or bytes, -1 for a zero-terminated input (the terminator is then converted and
// counted), a null or zero-sized output asks for the size, failure returns 0 with the thread's last
// error set (ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION).
//
// UTF-8 (65001) is converted by the built-in strict converter: malformed input becomes U+FFFD and
// unpaired surrogates become U+FFFD, unless the *_ERR_INVALID_CHARS flag asks for failure instead.
// Every other code page goes through glibc's iconv; converters are cached per thread (an iconv
// descriptor is not thread-safe), so conversions take no lock. Bytes a code page does not define
// become U+FFFD; characters it cannot represent become the default character (the code page's own
// '?' unless given; a whole unit in UTF-16 and UTF-32). With WC_NO_BEST_FIT_CHARS only characters
// that come back unchanged are written, any other becomes the default character (U+00A5 is '?' in
// 932, never '\'); code pages with a shift state take no flags, as in Windows.
//
// The host's ANSI, OEM and Macintosh code pages (pseudo code pages 0/3, 1 and 2) are 1252, 437 and
// 10000 unless the host description or a test sets them.
#pragma once

#include "platform/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x01;
constexpr DWORD MB_COMPOSITE = 0x02;
constexpr DWORD MB_USEGLYPHCHARS = 0x04;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

constexpr UINT MAX_LEADBYTES = 12;
constexpr UINT MAX_DEFAULTCHAR = 2;

struct CPINFO {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];  // pairs of lead-byte ranges, ended by 0,0
};

struct CPINFOEXW {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
    WCHAR UnicodeDefaultChar;
    UINT CodePage;
    WCHAR CodePageName[260];  // "<id> (<description>)"
};

int MultiByteToWideChar(UINT codepage, DWORD flags, const char* mb, int mblen, char16_t* wide, int widelen);
int WideCharToMultiByte(UINT codepage, DWORD flags, const char16_t* wide, int widelen, char* mb, int mblen,
                        const char* defaultchar, BOOL* useddefault);

UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codepage);
BOOL GetCPInfo(UINT codepage, CPINFO* info);
BOOL GetCPInfoExW(UINT codepage, DWORD flags, CPINFOEXW* info);

namespace wincodepage {

// Sets the host's ANSI, OEM and Macintosh code pages (the host description at start-up, tests).
void set_host_codepages(UINT ansi, UINT oem, UINT mac);
void reset_host_codepages();

// The code page a pseudo identifier (0-3) stands for; other identifiers unchanged.
UINT resolve(UINT codepage);

// True when no bytes of the code page other than '/', '\' and '.' themselves decode to those
// characters: a code page for names or paths must keep them, or a name could gain a separator or a
// "..". False for EBCDIC (37, 500), for code pages with a shift state (UTF-7 spells any character in
// base64) and for UTF-16/UTF-32, whose zero bytes a text string can not hold. Decodes every byte
// and pair of bytes, so call it when a setting is made, not per conversion.
bool keeps_separators(UINT codepage);

// True for code pages with a shift state (ISO-2022, HZ, UTF-7, ISCII, symbol): they take no
// conversion flags.
bool has_shift_state(UINT codepage);

}  // namespace wincodepage
