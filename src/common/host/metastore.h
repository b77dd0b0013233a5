// The per-volume store of the Windows metadata that Linux files do not carry: the attribute word,
// the creation time, the security descriptor, the reparse buffer, the 8.3 name and the alternate
// data streams of a file.
//
// Each backing directory D (a volume, a shadow copy, another machine's share) has its store in the
// folder "D.qvmeta" beside it (the root directory's in $XDG_STATE_HOME/qvhost/rootmeta, else
// ~/.local/state/qvhost/rootmeta). A file's record is keyed by its inode and birth time (statx),
// so hard links share one record and a rename keeps it, as on NTFS; a record whose file is gone is
// never found again, because a new file on the same inode has another birth time. A file without
// a record has none of these items: the caller supplies the defaults.
//
// A record is one file "<inode>-<birth>" (16 hexadecimal digits each) in the store. It is changed
// only by update(): under an exclusive flock on the store's ".lock", the new record is written to
// a temporary file and renamed over the old one, so processes sharing a host share the store and a
// reader (who takes no lock) sees the old record or the new one. docs/host.md gives the layout.
//
// Threads: any. Errors are Windows codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace host {

// A file's identity within its volume: inode and birth time in nanoseconds since 1970 (0 on a
// file system that keeps no birth time; the inode alone then names the record).
struct meta_key {
    uint64_t ino = 0;
    uint64_t birth = 0;
    bool operator==(const meta_key&) const = default;
};

// An alternate data stream: its name (without ':' and ":$DATA") and bytes.
struct meta_stream {
    std::u16string name;
    std::string data;
};

struct meta_record {
    uint32_t attributes = 0;       // the attribute bits Linux does not know (read-only, hidden, ...)
    uint64_t creation = 0;         // FILETIME; 0 when none was set (the birth time stands in)
    std::string security;          // a self-relative security descriptor; empty when none was set
    std::string reparse;           // the reparse buffer (FSCTL_GET_REPARSE_POINT's layout); empty: none
    std::u16string short_name;     // the 8.3 name; empty: none
    std::vector<meta_stream> streams;

    bool empty() const {
        return attributes == 0 && creation == 0 && security.empty() && reparse.empty() && short_name.empty() &&
               streams.empty();
    }
    // The stream of that name (compared without regard to ASCII case), or null.
    meta_stream* find_stream(const std::u16string& name);
};

namespace metastore {

// The store folder of a backing directory ("" stands for "/").
std::string folder(const std::string& backing);

// The key of an open descriptor (an O_PATH descriptor too) or of the item `name` in the folder
// `dirfd` (a link is not followed).
DWORD key_of(int fd, meta_key& out);
DWORD key_at(int dirfd, const std::string& name, meta_key& out);

// The record of a file; a file without one gets an empty record and ERROR_SUCCESS. A damaged
// record is ERROR_INVALID_DATA, never taken as empty.
DWORD load(const std::string& backing, const meta_key& key, meta_record& out);

// Changes a record: `change` edits the current record (empty when there is none) and returns false
// to leave it as it was. An empty result removes the record.
DWORD update(const std::string& backing, const meta_key& key, const std::function<bool(meta_record&)>& change);

// Carries a record over to another key (a file replaced by a new one standing for it); the old
// record is removed. Nothing happens when there is none.
DWORD move(const std::string& backing, const meta_key& from, const meta_key& to);

// The byte form of a record and its reading back (checked against the bytes there).
std::string encode(const meta_record& r);
DWORD decode(const std::string& bytes, meta_record& out);

}  // namespace metastore
}  // namespace host
