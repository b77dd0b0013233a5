// Windows-form paths as the simulated host maps them (a view of the host description: hostdesc.h,
// hostfs.h; no mapping of its own).
//
// Paths stay in Windows form everywhere in the system; only this layer turns them into Linux
// paths, at the moment of the system call, and turns the Linux paths it is given (the program's
// own file) into Windows form. A Linux name holding '\' or ':' travels as a private-use character
// (U+F05C, U+F03A).
//
// Threads: set_drive_c is for start-up and tests; the other functions may run on any thread.
#pragma once

#include <string>

#include "strings/ustring.h"

namespace winpath {

// The Linux directory behind C: of the host in force (without a trailing '/', "" for "/" or when
// the host has no C:).
std::string drive_c();
// Installs the built-in default host with C: over this directory (an empty text goes back to the
// environment's choice: the host folder in QV_HOST, else C: over QV_DRIVE_C or "/").
void set_drive_c(const std::string& linux_dir);

// The Windows form of a Linux path below a volume's backing directory ("C:\a\b"); an empty text
// for a relative path or one outside every volume.
ustring to_windows(const std::string& linux_path);
// The Linux path of an absolute Windows path on one of the host's volumes or shares ("C:\a\b",
// "c:/a/b", "\\?\Volume{...}\a"), resolved element by element (links followed in Windows
// terms, names matched without regard to case); the last element need not exist. An empty text
// for a relative path, an unknown root, a missing folder on the way or a name Windows refuses.
// ".." stops at the volume root, as Windows resolves it.
std::string to_linux(const ustring& windows_path);

// The full path of the running program file in Windows form (from /proc/self/exe); empty when it
// cannot be read or lies outside C:.
ustring program_path();

// Installs to_linux as the name mapping of the UTF-8 file wrappers (strings/wchar_wrappers.h):
// an absolute Windows path opens the file behind it (or fails as a missing file when it maps to
// none), a relative name is used as given. Idempotent.
void install_name_mapper();

// The value of an environment variable, its name compared without regard to case (as on
// Windows); empty when unset.
ustring getenv(const char* name);

}  // namespace winpath
