// Security and naming services of the Windows platform layer for files: the full-path query and
// the security of one file as the directory element reads it (its self-relative descriptor, and
// the POSIX-like mode, owner id and group id drawn from it).
//
// An ntsecurity object describes one file; one thread uses it at a time. The static calls may run
// on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "strings/ustring.h"

class ntsecurity {
public:
    // The absolute text of a path (GetFullPathNameW), under one process-wide lock. When the size
    // query fails: warning <6777> and an empty text; when the second call fails: error <6776>
    // with the system's text and an empty text.
    static ustring getfullpathname(const ustring& path);

    // Reads the owner, group and discretionary list of the file (GetFileSecurityW). On success the
    // descriptor, mode and ids are valid: the mode is 0777 less the write bits for a read-only
    // file, the ids the last sub-authority (the relative id) of the owner and group. False with
    // the last error set otherwise.
    bool init(const ustring& path, bool readonly);
    // ---- restore: creation, reset and ownership of a file or folder. With a non-empty `root`
    // every creation and open resolves beneath that folder (platform/beneath.h); a path that
    // would leave it fails with ERROR_CANT_ACCESS_FILE. `security` is a self-relative descriptor
    // (empty: none). Each answers false with the last error of the failed step.
    // Creates the file, or truncates the one there (was_open: it existed), then sets the
    // attributes, the short name (collision: another entry has it) and, with apply_security, the
    // descriptor (security_removed: it could not be set and the file keeps its inherited one).
    static bool createfile(const ustring& root, const ustring& path, bool apply_security, uint32_t attributes,
                           const ustring& short_name, const std::string& security, bool& security_removed,
                           bool& was_open, bool& short_name_collision);
    // The same for a folder; an existing folder is kept (already_existed) and only resecured when
    // resecure is set.
    static bool createdirectory(const ustring& root, const ustring& path, bool apply_security, uint32_t attributes,
                                const ustring& short_name, const std::string& security, bool& security_removed,
                                bool& already_existed, bool& short_name_collision, bool resecure);
    // Readies an existing file to be written over in place: read-only, hidden and system cleared.
    // False when it cannot be (the caller creates it again).
    static bool setupFileForOverwrite(const ustring& root, const ustring& path);
    // Sets the attributes and, with apply_security and a descriptor, the security of a restored item.
    static bool reset(const ustring& root, const ustring& path, bool directory, uint32_t attributes,
                      const std::string& security, bool apply_security);
    // Makes Administrators the owner of the item.
    static bool take_ownership(const ustring& root, const ustring& path);

    // The descriptor's bytes (empty before a successful init). Valid while the object lives.
    const std::string& descriptor() const noexcept { return descriptor_; }
    uint16_t mode() const noexcept { return mode_; }
    uint32_t uid() const noexcept { return uid_; }
    uint32_t gid() const noexcept { return gid_; }

private:
    std::string descriptor_;
    uint16_t mode_ = 0;
    uint32_t uid_ = 0;
    uint32_t gid_ = 0;
};
