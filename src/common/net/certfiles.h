// certfiles: the file operations under the certificate directory.
//
// The certificate directory and every path below it are Windows paths ("C:\certs\key.pem"); the
// host seam maps an absolute one to its Linux file at the moment of the call. A relative path (the
// default directory ".") is taken relative to the working directory, with '\' read as '/'.
//
// Files are never rewritten in place: write() puts the new bytes into a temporary file beside the
// target, created with its final mode (0600 for secrets, so a key is never readable by others, not
// even for a moment), syncs it and renames it over the target. A failed write leaves the old file
// as it was. Every descriptor is opened close-on-exec. Any thread may call these.
#pragma once

#include <sys/types.h>

#include <string>

#include "strings/ustring.h"

namespace certfiles {

// Mode of files that hold a secret (private keys, PKCS#12 bundles) and of public ones.
constexpr mode_t secret_mode = 0600;
constexpr mode_t public_mode = 0644;
constexpr mode_t folder_mode = 0700;

// The Linux path of a Windows path; empty when the seam maps it to nothing.
std::string local_path(const ustring& path);

bool exists(const ustring& path);
// The whole file; false (errno set) when it cannot be opened or read.
bool read(const ustring& path, std::string& bytes);
// Replaces the file with `bytes` (or, with append, the old content followed by `bytes`) through a
// temporary file and a rename; the file has exactly `mode` afterwards. False with errno set.
bool write(const ustring& path, const std::string& bytes, mode_t mode, bool append = false);
// Deletes the file; false with errno set.
bool remove(const ustring& path);

}  // namespace certfiles
