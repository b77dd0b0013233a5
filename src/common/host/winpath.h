// Windows-form paths of the built-in default host.
//
// Paths stay in Windows form everywhere in the system; only this layer turns them into Linux
// paths, at the moment of the system call, and turns the Linux paths it is given (the program's
// own file) into Windows form. The default host has one volume: drive C: maps to a configurable
// Linux directory, "/" unless the environment variable QV_DRIVE_C names another or a test sets
// one. A Linux name holding '\' or ':' travels as a private-use character (U+F05C, U+F03A).
//
// Threads: set_drive_c is for start-up and tests; the other functions may run on any thread.
#pragma once

#include <string>

#include "strings/ustring.h"

namespace winpath {

// The Linux directory behind C: (without a trailing '/', "" for "/").
std::string drive_c();
// Replaces it (an empty text goes back to the environment's choice or "/").
void set_drive_c(const std::string& linux_dir);

// "C:\a\b" for a Linux path below the C: directory; an empty text for a relative path or one
// outside it.
ustring to_windows(const std::string& linux_path);
// The Linux path of a Windows path on C: ("C:\a\b", "c:/a/b"); an empty text for another drive,
// a relative path or a path that climbs out of the drive with "..".
std::string to_linux(const ustring& windows_path);

// The full path of the running program file in Windows form (from /proc/self/exe); empty when it
// cannot be read or lies outside C:.
ustring program_path();

// Installs to_linux as the name mapping of the UTF-8 file wrappers (strings/wchar_wrappers.h):
// a Windows path on C: opens the file behind it, any other name is used as given. Idempotent.
void install_name_mapper();

// The value of an environment variable, its name compared without regard to case (as on
// Windows); empty when unset.
ustring getenv(const char* name);

}  // namespace winpath
