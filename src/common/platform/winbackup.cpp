// BackupRead and BackupWrite: a codec of WIN32_STREAM_ID records over a file's data and its
// record in the metadata store.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/metastore.h"
#include "platform/secdesc.h"
#include "platform/winfile.h"
#include "platform/winfile_object.h"
#include "platform/winfileapi.h"
#include "strings/utfhelp.h"
#include "util/lebytes.h"

namespace platform {
namespace {

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

constexpr size_t header_size = 20;
// The longest stream name a record may carry: ":" + 255 characters + ":$DATA", in bytes.
constexpr uint64_t max_name_bytes = 2 * (1 + 255 + 6);
// Items kept in memory until their record ends.
constexpr uint64_t max_security = 0x10000;
constexpr uint64_t max_alternate = 256ull << 20;

std::string header(DWORD id, DWORD attributes, uint64_t size, const std::u16string& name) {
    std::string h(header_size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&h[0]);
    lebytes::put32(p, id);
    lebytes::put32(p + 4, attributes);
    lebytes::put64(p + 8, size);
    lebytes::put32(p + 16, static_cast<uint32_t>(name.size() * 2));
    for (char16_t c : name) {
        unsigned char b[2];
        lebytes::put16(b, c);
        h.append(reinterpret_cast<char*>(b), 2);
    }
    return h;
}

// One piece of the stream being read: bytes in memory, or a range of the file.
struct piece {
    std::string mem;
    bool from_file = false;
    uint64_t length = 0;  // of the file range
};

struct read_state {
    std::vector<piece> pieces;
    size_t index = 0;
    uint64_t at = 0;  // within the current piece
};

// What is known of the record being written.
struct write_state {
    std::string head;       // the header and name gathered so far
    bool in_body = false;
    uint32_t id = 0;
    uint64_t size = 0, done = 0;
    std::u16string name;
    std::string held;       // security, reparse or alternate-stream bytes until the record ends
    uint64_t data_at = 0;   // where the next unnamed-stream byte goes
    std::string sparse_head;  // the 8-byte offset of a sparse block
    uint64_t sparse_at = 0;
};

struct backup_context {
    bool writing = false;
    read_state r;
    write_state w;
};

DWORD build_read(file_object* f, bool process_security, read_state& out) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return win_error_from_errno(errno);
    host::meta_key k;
    if (DWORD e = f->key(k)) return e;
    host::meta_record m;
    if (DWORD e = host::metastore::load(f->backing, k, m)) return e;
    auto add_mem = [&](std::string bytes) {
        piece p;
        p.mem = std::move(bytes);
        out.pieces.push_back(std::move(p));
    };
    if (process_security) {
        const std::string sd = m.security.empty() ? secdesc::default_descriptor() : m.security;
        add_mem(header(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, sd.size(), u"") + sd);
    }
    if (S_ISREG(st.st_mode) && !f->link) {
        add_mem(header(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, static_cast<uint64_t>(st.st_size), u""));
        piece p;
        p.from_file = true;
        p.length = static_cast<uint64_t>(st.st_size);
        out.pieces.push_back(p);
    }
    for (const host::meta_stream& s : m.streams) add_mem(header(BACKUP_ALTERNATE_DATA, STREAM_NORMAL_ATTRIBUTE, s.data.size(), u":" + s.name + u":$DATA") + s.data);
    std::string reparse = m.reparse;
    if (reparse.empty() && f->link) {
        std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD n = 0;
        if (!reparse_get(f, buf.data(), static_cast<DWORD>(buf.size()), &n)) return GetLastError();
        reparse.assign(buf.data(), n);
    }
    if (!reparse.empty()) add_mem(header(BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE, reparse.size(), u"") + reparse);
    return ERROR_SUCCESS;
}

DWORD read_some(file_object* f, read_state& s, char* out, DWORD count, DWORD& got) {
    got = 0;
    while (got < count && s.index < s.pieces.size()) {
        const piece& p = s.pieces[s.index];
        const uint64_t len = p.from_file ? p.length : p.mem.size();
        if (s.at == len) {
            ++s.index;
            s.at = 0;
            continue;
        }
        const uint64_t want = std::min<uint64_t>(len - s.at, count - got);
        if (!p.from_file) {
            std::memcpy(out + got, p.mem.data() + s.at, want);
        } else {
            ssize_t r = ::pread(f->fd, out + got, want, static_cast<off_t>(s.at));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return win_error_from_errno(errno);
            if (r == 0) return ERROR_HANDLE_EOF;  // the file shrank under the read
            got += static_cast<DWORD>(r);
            s.at += static_cast<uint64_t>(r);
            continue;
        }
        got += static_cast<DWORD>(want);
        s.at += want;
    }
    return ERROR_SUCCESS;
}

bool write_all_at(int fd, const char* p, uint64_t n, uint64_t at, DWORD& err) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = win_error_from_errno(errno);
            return false;
        }
        if (r == 0) {
            err = ERROR_DISK_FULL;
            return false;
        }
        p += r;
        n -= static_cast<uint64_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// A stream name ":name:$DATA" with a name a file may have.
bool stream_name(const std::u16string& full, std::u16string& name) {
    static const std::u16string suffix = u":$DATA";
    if (full.size() < 2 + suffix.size() || full[0] != u':' ||
        full.compare(full.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    name = full.substr(1, full.size() - 1 - suffix.size());
    if (name.empty()) return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u':' || c == u'\\' || c == u'/' || c == 0) return false;
    return true;
}

// The record ended: what was held goes where it belongs.
DWORD finish_record(file_object* f, write_state& w, bool process_security) {
    switch (w.id) {
    case BACKUP_SECURITY_DATA: {
        if (!process_security) return ERROR_SUCCESS;
        secdesc::parts p;
        if (!secdesc::parse(w.held, p)) return ERROR_INVALID_DATA;
        DWORD info = (p.owner.empty() ? 0 : OWNER_SECURITY_INFORMATION) | (p.group.empty() ? 0 : GROUP_SECURITY_INFORMATION) |
                     (p.has_dacl ? DACL_SECURITY_INFORMATION : 0) | (p.has_sacl ? SACL_SECURITY_INFORMATION : 0);
        if (info == 0) return ERROR_SUCCESS;
        host::meta_key k;
        if (DWORD e = f->key(k)) return e;
        return host::metastore::update(f->backing, k, [&](host::meta_record& m) {
            std::string merged;
            secdesc::merge(m.security.empty() ? secdesc::default_descriptor() : m.security, w.held, info, merged);
            m.security = merged;
            return true;
        });
    }
    case BACKUP_ALTERNATE_DATA: {
        host::meta_key k;
        if (DWORD e = f->key(k)) return e;
        std::u16string name;
        stream_name(w.name, name);
        return host::metastore::update(f->backing, k, [&](host::meta_record& m) {
            if (host::meta_stream* s = m.find_stream(name)) s->data = std::move(w.held);
            else m.streams.push_back({name, std::move(w.held)});
            return true;
        });
    }
    case BACKUP_REPARSE_DATA:
        if (!reparse_set(f, w.held.data(), static_cast<DWORD>(w.held.size()))) {
            const DWORD e = GetLastError();
            return e == ERROR_INVALID_REPARSE_DATA ? ERROR_INVALID_DATA : e;
        }
        return ERROR_SUCCESS;
    default:
        return ERROR_SUCCESS;
    }
}

// Checks a complete header (with its name) and sets the record up.
DWORD start_record(write_state& w, bool process_security) {
    const auto* p = reinterpret_cast<const unsigned char*>(w.head.data());
    w.id = lebytes::get32(p);
    w.size = lebytes::get64(p + 8);
    w.name.clear();
    for (size_t i = header_size; i + 1 < w.head.size(); i += 2)
        w.name += static_cast<char16_t>(lebytes::get16(p + i));
    w.done = 0;
    w.held.clear();
    w.sparse_head.clear();
    switch (w.id) {
    case BACKUP_DATA:
        w.data_at = 0;
        return ERROR_SUCCESS;
    case BACKUP_SECURITY_DATA:
        (void)process_security;
        return w.size <= max_security ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    case BACKUP_ALTERNATE_DATA: {
        std::u16string name;
        if (!stream_name(w.name, name)) return ERROR_INVALID_DATA;
        return w.size <= max_alternate ? ERROR_SUCCESS : ERROR_FILE_TOO_LARGE;
    }
    case BACKUP_REPARSE_DATA:
        return w.size <= MAXIMUM_REPARSE_DATA_BUFFER_SIZE ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    case BACKUP_SPARSE_BLOCK:
        return w.size >= 8 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    case BACKUP_EA_DATA:
    case BACKUP_LINK:
    case BACKUP_PROPERTY_DATA:
    case BACKUP_OBJECT_ID:
    case BACKUP_TXFS_DATA:
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_DATA;
    }
}

DWORD write_some(file_object* f, write_state& w, const char* in, DWORD count, bool process_security, DWORD& taken) {
    taken = 0;
    while (taken < count) {
        if (!w.in_body) {
            // The fixed header first, then its name, whose length the header gives.
            auto name_bytes = [&]() -> uint64_t {
                return lebytes::get32(reinterpret_cast<const unsigned char*>(w.head.data()) + 16);
            };
            const uint64_t need = w.head.size() < header_size ? header_size : header_size + name_bytes();
            const size_t k = static_cast<size_t>(std::min<uint64_t>(need - w.head.size(), count - taken));
            w.head.append(in + taken, k);
            taken += static_cast<DWORD>(k);
            if (w.head.size() < header_size) continue;
            if (name_bytes() % 2 != 0 || name_bytes() > max_name_bytes) return ERROR_INVALID_DATA;
            if (w.head.size() < header_size + name_bytes()) continue;
            if (DWORD e = start_record(w, process_security)) return e;
            w.in_body = true;
            if (w.size == 0) {
                if (DWORD e = finish_record(f, w, process_security)) return e;
                w.in_body = false;
                w.head.clear();
            }
            continue;
        }
        const uint64_t k = std::min<uint64_t>(w.size - w.done, count - taken);
        const char* p = in + taken;
        DWORD err = ERROR_SUCCESS;
        switch (w.id) {
        case BACKUP_DATA:
            if (!write_all_at(f->fd, p, k, w.data_at, err)) return err;
            w.data_at += k;
            break;
        case BACKUP_SPARSE_BLOCK: {
            uint64_t used = 0;
            if (w.sparse_head.size() < 8) {
                used = std::min<uint64_t>(8 - w.sparse_head.size(), k);
                w.sparse_head.append(p, used);
                if (w.sparse_head.size() == 8) {
                    w.sparse_at = lebytes::get64(reinterpret_cast<const unsigned char*>(w.sparse_head.data()));
                    if (w.sparse_at > (1ull << 62) || w.size - 8 > (1ull << 62) - w.sparse_at) return ERROR_INVALID_DATA;
                }
            }
            if (k > used) {
                if (!write_all_at(f->fd, p + used, k - used, w.sparse_at, err)) return err;
                w.sparse_at += k - used;
            }
            break;
        }
        case BACKUP_SECURITY_DATA:
        case BACKUP_ALTERNATE_DATA:
        case BACKUP_REPARSE_DATA:
            w.held.append(p, k);
            break;
        default:
            break;  // taken and dropped
        }
        w.done += k;
        taken += static_cast<DWORD>(k);
        if (w.done == w.size) {
            if (DWORD e = finish_record(f, w, process_security)) return e;
            w.in_body = false;
            w.head.clear();
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform

BOOL BackupRead(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, BOOL abort, BOOL process_security, LPVOID* context) {
    if (done != nullptr) *done = 0;
    if (context == nullptr) return platform::fail(ERROR_INVALID_PARAMETER);
    auto* c = static_cast<platform::backup_context*>(*context);
    if (abort) {
        delete c;
        *context = nullptr;
        return TRUE;
    }
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if (buffer == nullptr && count != 0) return platform::fail(ERROR_INVALID_PARAMETER);
    if (c == nullptr) {
        c = new platform::backup_context;
        *context = c;
        if (DWORD e = platform::build_read(f, process_security != 0, c->r)) {
            c->r.pieces.clear();
            return platform::fail(e);
        }
    }
    if (c->writing) return platform::fail(ERROR_INVALID_PARAMETER);
    DWORD got = 0;
    const DWORD e = platform::read_some(f, c->r, static_cast<char*>(buffer), count, got);
    if (done != nullptr) *done = got;
    return e == ERROR_SUCCESS ? TRUE : platform::fail(e);
}

BOOL BackupWrite(HANDLE h, const void* buffer, DWORD count, LPDWORD done, BOOL abort, BOOL process_security,
                 LPVOID* context) {
    if (done != nullptr) *done = 0;
    if (context == nullptr) return platform::fail(ERROR_INVALID_PARAMETER);
    auto* c = static_cast<platform::backup_context*>(*context);
    if (abort) {
        delete c;
        *context = nullptr;
        return TRUE;
    }
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if ((f->access & GENERIC_WRITE) == 0) return platform::fail(ERROR_ACCESS_DENIED);
    if (buffer == nullptr && count != 0) return platform::fail(ERROR_INVALID_PARAMETER);
    if (c == nullptr) {
        c = new platform::backup_context;
        c->writing = true;
        *context = c;
    }
    if (!c->writing) return platform::fail(ERROR_INVALID_PARAMETER);
    DWORD taken = 0;
    const DWORD e = platform::write_some(f, c->w, static_cast<const char*>(buffer), count, process_security != 0, taken);
    if (done != nullptr) *done = taken;
    return e == ERROR_SUCCESS ? TRUE : platform::fail(e);
}
