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
