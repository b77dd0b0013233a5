// Wide-character services for UTF-16 text (char16_t) in place of the C run-time's wide functions.
//
// Case mapping, character classes and case-insensitive comparison follow Unicode's simple
// (one-to-one) mappings and do not depend on the process locale (they use one C.UTF-8 locale
// object of their own, made on first use; without it only ASCII letters fold). Any thread may call.
//
// The comparisons order text by UTF-16 code units compared as unsigned values (a prefix sorts
// first); the case-insensitive forms compare the lower-case mapping of each character, as the
// run-time's wide case-insensitive comparison does. The utf8_* forms compare UTF-8 text as if it
// had been converted to UTF-16 first, without converting it (no allocation): malformed sequences
// count as U+FFFD, as the converter makes them.
//
// The UTF-8 wrappers of the wide file functions (uopen, ustat, ...) are declared further down.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wchar16 {

// Character classes of the run-time's wide class tests.
enum class wclass { alpha, digit, alnum, space, upper, lower, punct, print, graph, cntrl, xdigit, blank };

uint32_t to_lower(uint32_t cp);
uint32_t to_upper(uint32_t cp);
inline char16_t to_lower(char16_t u) { return static_cast<char16_t>(to_lower(static_cast<uint32_t>(u))); }
inline char16_t to_upper(char16_t u) { return static_cast<char16_t>(to_upper(static_cast<uint32_t>(u))); }
bool is_class(wclass c, uint32_t cp);

size_t length(const char16_t* w);  // units before the first zero; null gives 0

// Negative, zero or positive. Null reads as the empty text.
int compare(const char16_t* a, const char16_t* b);
int compare_nocase(const char16_t* a, const char16_t* b);
int compare(const char16_t* a, size_t na, const char16_t* b, size_t nb);
int compare_nocase(const char16_t* a, size_t na, const char16_t* b, size_t nb);

// UTF-8 text compared in the order of its UTF-16 form (see above).
int utf8_compare(const char* a, size_t na, const char* b, size_t nb);
int utf8_compare_nocase(const char* a, size_t na, const char* b, size_t nb);

}  // namespace wchar16

// ---- UTF-8 wrappers of the wide-character file functions ----
//
// Each takes UTF-8 names (text up to the first zero byte), turns them into UTF-16 (code page
// 65001; malformed sequences become U+FFFD, so no byte of a name can turn into '/', '\' or '.'),
// hands the UTF-16 name to the file system through the name mapping below and returns the
// run-time library's result unchanged: 0, a descriptor or a count on success, -1 with errno set on
// failure. Flags and modes are the C library's (<fcntl.h>, <sys/stat.h>).

class ustring;
class uwstring;
struct stat;
struct utimbuf;

namespace wchar16 {

// Turns the UTF-16 form of a name into the name the system call receives. The platform's file
// layer installs the host's mapping of Windows paths; until one is installed the name is its UTF-8
// text. Returns the previous mapping; null restores the default. Install at start-up or in tests.
using name_mapper = std::string (*)(const uwstring& name);
name_mapper set_name_mapper(name_mapper m);

}  // namespace wchar16

int uchdir(const ustring& dir);
int umkdir(const ustring& dir);
int urmdir(const ustring& dir);
int uunlink(const ustring& file);
// Fails with EEXIST when newname exists (a rename never replaces a file, as on Windows).
int urename(const ustring& oldname, const ustring& newname);
// Mode with the owner-write bit (0x80) clear makes the file read-only (no write bit for anyone),
// set makes it writable by its owner again.
int uchmod(const ustring& file, int mode);
// Mode 0 (exists), 2 (write), 4 (read) or 6.
int uaccess(const ustring& file, int mode);
// Null times set both times to now.
int uutime(const ustring& file, const utimbuf* times);
// The descriptor is always close-on-exec (O_CLOEXEC is added to the flags).
int uopen(const ustring& file, int flags, int mode);
int uopen(const ustring& file, int flags);  // mode 0660 (432)
int ucreat(const ustring& file, int mode);
// Without a record only the result tells whether the name exists.
int ustat(const ustring& file, struct stat* st = nullptr);
// Text output: the text as UTF-8 (malformed sequences as U+FFFD). uvfprintf formats in the
// system's printf dialect and accepts only stdout and stderr (others give -1); it returns the
// bytes written.
int ufputs(const ustring& text, std::FILE* f);
int uputs(const ustring& text);
int uvfprintf(std::FILE* f, const char* fmt, std::va_list ap);
