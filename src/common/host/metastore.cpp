#include "host/metastore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/lebytes.h"

namespace host {

meta_stream* meta_record::find_stream(const std::u16string& name) {
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    for (meta_stream& s : streams) {
        if (s.name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = fold(s.name[i]) == fold(name[i]);
        if (same) return &s;
    }
    return nullptr;
}

namespace metastore {
namespace {

// The record's byte form: the 8 bytes "QVMETA1\n", then items, each a 32-bit tag, a 64-bit length
// and that many bytes (little-endian). Unknown tags are skipped by their length.
constexpr char magic[8] = {'Q', 'V', 'M', 'E', 'T', 'A', '1', '\n'};
enum tag : uint32_t {
    tag_attributes = 1,  // 4 bytes
    tag_creation = 2,    // 8 bytes, FILETIME
    tag_security = 3,    // the descriptor's bytes
    tag_reparse = 4,     // the reparse buffer
    tag_short_name = 5,  // UTF-16LE
    tag_stream = 6,      // 32-bit name length in bytes, the name (UTF-16LE), then the data
};

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f = -1) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
};

void put_item(std::string& out, uint32_t t, const std::string& bytes) {
    unsigned char h[12];
    lebytes::put32(h, t);
    lebytes::put64(h + 4, bytes.size());
    out.append(reinterpret_cast<const char*>(h), sizeof h);
    out += bytes;
}

std::string utf16le(const std::u16string& s) {
    std::string out(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) lebytes::put16(reinterpret_cast<unsigned char*>(&out[2 * i]), s[i]);
    return out;
}

bool from_utf16le(const unsigned char* p, uint64_t n, std::u16string& out) {
    if (n % 2 != 0) return false;
    out.resize(static_cast<size_t>(n / 2));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(lebytes::get16(p + 2 * i));
    return true;
}

std::string record_name(const meta_key& k) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-%016llx", static_cast<unsigned long long>(k.ino),
                  static_cast<unsigned long long>(k.birth));
    return buf;
}

DWORD key_from(const struct statx& sx, meta_key& out) {
    out.ino = sx.stx_ino;
    out.birth = (sx.stx_mask & STATX_BTIME) != 0
                    ? static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec
                    : 0;
    return ERROR_SUCCESS;
}

bool read_all(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

DWORD make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return ERROR_SUCCESS;
    if (errno != ENOENT) return win_error_from_errno(errno);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return ERROR_PATH_NOT_FOUND;
    if (DWORD e = make_folder(path.substr(0, slash))) return e;
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return ERROR_SUCCESS;
    return win_error_from_errno(errno);
}

// Runs `body` under the store's exclusive lock (the folder is made when missing).
DWORD locked(const std::string& store, const std::function<DWORD()>& body) {
    if (DWORD e = make_folder(store)) return e;
    fd_guard lock(::open((store + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd < 0) return win_error_from_errno(errno);
    while (::flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return win_error_from_errno(errno);
    return body();  // the lock goes with the descriptor
}

DWORD read_record(const std::string& store, const meta_key& key, meta_record& out) {
    out = meta_record();
    fd_guard f(::open((store + "/" + record_name(key)).c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS : win_error_from_errno(errno);
    std::string bytes;
    if (!read_all(f.fd, bytes)) return win_error_from_errno(errno);
    return decode(bytes, out);
}

// Writes (or, for an empty record, removes) a record; the caller holds the lock.
DWORD write_record(const std::string& store, const meta_key& key, const meta_record& r) {
    const std::string path = store + "/" + record_name(key);
    if (r.empty()) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ERROR_SUCCESS;
        return win_error_from_errno(errno);
    }
    const std::string temp = path + ".new";
    {
        fd_guard out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.fd < 0) return win_error_from_errno(errno);
        if (!write_all(out.fd, encode(r))) {
            const DWORD e = errno == 0 ? ERROR_DISK_FULL : win_error_from_errno(errno);
            ::unlink(temp.c_str());
            return e;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const DWORD e = win_error_from_errno(errno);
        ::unlink(temp.c_str());
        return e;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string folder(const std::string& backing) {
    if (!backing.empty() && backing != "/") return backing + ".qvmeta";
    if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') return std::string(x) + "/qvhost/rootmeta";
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::string(h) + "/.local/state/qvhost/rootmeta";
    return "/tmp/qvhost-" + std::to_string(::getuid()) + "/rootmeta";
}

DWORD key_of(int fd, meta_key& out) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0)
        return win_error_from_errno(errno);
    return key_from(sx, out);
}

DWORD key_at(int dirfd, const std::string& name, meta_key& out) {
    struct statx sx {};
    if (::statx(dirfd, name.empty() ? "" : name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0),
                STATX_INO | STATX_BTIME, &sx) != 0)
        return win_error_from_errno(errno);
    return key_from(sx, out);
}

DWORD load(const std::string& backing, const meta_key& key, meta_record& out) {
    return read_record(folder(backing), key, out);
}

DWORD update(const std::string& backing, const meta_key& key, const std::function<bool(meta_record&)>& change) {
    const std::string store = folder(backing);
    return locked(store, [&]() -> DWORD {
        meta_record r;
        if (DWORD e = read_record(store, key, r)) return e;
        if (!change(r)) return ERROR_SUCCESS;
        return write_record(store, key, r);
    });
}

DWORD move(const std::string& backing, const meta_key& from, const meta_key& to) {
    if (from == to) return ERROR_SUCCESS;
    const std::string store = folder(backing);
    return locked(store, [&]() -> DWORD {
        meta_record r;
        if (DWORD e = read_record(store, from, r)) return e;
        if (r.empty()) return ERROR_SUCCESS;
        if (DWORD e = write_record(store, to, r)) return e;
        return write_record(store, from, meta_record());
    });
}

std::string encode(const meta_record& r) {
    std::string out(magic, sizeof magic);
    unsigned char v[8];
    if (r.attributes != 0) {
        lebytes::put32(v, r.attributes);
        put_item(out, tag_attributes, std::string(reinterpret_cast<char*>(v), 4));
    }
    if (r.creation != 0) {
        lebytes::put64(v, r.creation);
        put_item(out, tag_creation, std::string(reinterpret_cast<char*>(v), 8));
    }
    if (!r.security.empty()) put_item(out, tag_security, r.security);
    if (!r.reparse.empty()) put_item(out, tag_reparse, r.reparse);
    if (!r.short_name.empty()) put_item(out, tag_short_name, utf16le(r.short_name));
    for (const meta_stream& s : r.streams) {
        const std::string name = utf16le(s.name);
        lebytes::put32(v, static_cast<uint32_t>(name.size()));
        put_item(out, tag_stream, std::string(reinterpret_cast<char*>(v), 4) + name + s.data);
    }
    return out;
}

DWORD decode(const std::string& bytes, meta_record& out) {
    out = meta_record();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint64_t n = bytes.size();
    if (n < sizeof magic || std::memcmp(p, magic, sizeof magic) != 0) return ERROR_INVALID_DATA;
    uint64_t at = sizeof magic;
    while (at < n) {
        if (n - at < 12) return ERROR_INVALID_DATA;
        const uint32_t t = lebytes::get32(p + at);
        const uint64_t len = lebytes::get64(p + at + 4);
        at += 12;
        if (len > n - at) return ERROR_INVALID_DATA;
        const unsigned char* b = p + at;
        switch (t) {
        case tag_attributes:
            if (len != 4) return ERROR_INVALID_DATA;
            out.attributes = lebytes::get32(b);
            break;
        case tag_creation:
            if (len != 8) return ERROR_INVALID_DATA;
            out.creation = lebytes::get64(b);
            break;
        case tag_security:
            out.security.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
            break;
        case tag_reparse:
            out.reparse.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
            break;
        case tag_short_name:
            if (!from_utf16le(b, len, out.short_name)) return ERROR_INVALID_DATA;
            break;
        case tag_stream: {
            if (len < 4) return ERROR_INVALID_DATA;
            const uint64_t name_len = lebytes::get32(b);
            if (name_len > len - 4) return ERROR_INVALID_DATA;
            meta_stream s;
            if (!from_utf16le(b + 4, name_len, s.name) || s.name.empty()) return ERROR_INVALID_DATA;
            s.data.assign(reinterpret_cast<const char*>(b + 4 + name_len), static_cast<size_t>(len - 4 - name_len));
            out.streams.push_back(std::move(s));
            break;
        }
        default:
            break;  // an item of a later form
        }
        at += len;
    }
    return ERROR_SUCCESS;
}

}  // namespace metastore
}  // namespace host
