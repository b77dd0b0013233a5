#include "files/filestream.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/encryptedfile.h"
#include "files/fileref.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "host/hostdesc.h"
#include "paths/direlem.h"
#include "paths/upath_base.h"
#include "platform/beneath.h"
#include "platform/platerror.h"
#include "platform/volinfo.h"
#include "platform/winfile.h"
#include "platform/winfileapi.h"
#include "platform/winmeta.h"
#include "platform/winsync.h"
#include "util/exitcodes.h"

namespace {

bool trace_on() { return (xflag[2] & 0x10000u) != 0; }
bool open_trace_on() { return (xflag[11] & 0x4u) != 0; }
bool raw_off() { return (xflag[21] & 0x10u) != 0; }
bool is_nt() { return host::current()->os.code >= 7; }

constexpr DWORD ERROR_DELETE_PENDING = 303;
constexpr DWORD ERROR_USER_MAPPED_FILE = 1224;
constexpr DWORD ERROR_FILE_SYSTEM_LIMITATION = 665;
constexpr DWORD READ_CONTROL = 0x00020000u;
constexpr DWORD WRITE_DAC = 0x00040000u;
constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000u;

bool in_use_error(DWORD e) {
    return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_DELETE_PENDING ||
           e == ERROR_USER_MAPPED_FILE;
}

// A device or medium error: writing cannot go on anywhere on that target.
bool device_error(DWORD e) {
    static const DWORD list[] = {15, 19, 20, 26, 34, 39, 55, 57, 64, 65, 107, 108, 109, 112, 1115, 1126, 1127, 1128};
    for (DWORD c : list)
        if (c == e) return true;
    return false;
}

std::atomic<int32_t> g_traced_creations{0};

}  // namespace

filestream::filestream() = default;

filestream::~filestream() {
    if (trace_on()) debug::trace(debug::current(), "filestream::~filestream %s", fpath.getstring().c_str());
    closestream();
    delete efile;
    efile = nullptr;
}

bool filestream::isopen() const { return encrypted ? efile != nullptr : fh != INVALID_HANDLE_VALUE; }

uint32_t filestream::size() const { return fileoffset(fsize).to32(); }

// ---- errors

void filestream::report(const char* verb, int32_t level) {
    const platerror pe;  // the thread's last error, its text taken now
    errlevel = level;
    user_message(level, "I/O error: Unable to %s \"%s\" (%s).", verb, fpath.getstring().c_str(), pe.text().c_str());
    if (level == 0) {
        RunStage& rs = uapp::current() != nullptr ? uapp::current()->runstage() : RunStage::process();
        rs.startTermination(EXIT_MISC, "I/O error in filestream", true);
    }
    SetLastError(pe.code());
}

void filestream::ioerror(const char* verb, bool may_abort, int32_t level) {
    if (level == no_error) level = (device_error(GetLastError()) && may_abort && (xflag[15] & 0x80u) == 0) ? 0 : 1;
    report(verb, level);
}

void filestream::classify_write_error(const char* verb) {
    ioerror(verb, true, no_error);
    closestream();
}

// ---- opening

void filestream::create(const upath& p, int64_t sz, bool exclusive, bool use, bool enc, uint32_t flags) {
    use_backup_calls = use;
    delete efile;
    efile = nullptr;
    fh = INVALID_HANDLE_VALUE;
    encrypted = enc;
    fpath = p;
    mode = 0;
    if (enc && raw_off()) {
        use_backup_calls = false;
        encrypted = false;
    }
    if (trace_on())
        debug::trace(debug::current(), "filestream::create path=%s, size=%s, exclusive=%d, use_backup_calls=%d, encrypted=%d",
                     fpath.getstring().c_str(), fileoffset(sz).str().c_str(), exclusive ? 1 : 0, use_backup_calls ? 1 : 0,
                     encrypted ? 1 : 0);
    bool in_use = false;
    if (!fileopen(0, in_use, flags)) errlevel = 1;
    else fsize = sz;
}

bool filestream::fileopen(uint32_t m, bool& in_use, uint32_t flags) {
    in_use = false;
    delete efile;
    efile = nullptr;
    fh = INVALID_HANDLE_VALUE;
    if (encrypted && !raw_off()) {
        efile = new encryptedfile;
        const DWORD r = efile->openfile(fpath.getstring(), m != 0);
        if (r == 0) return true;
        if (in_use_error(r)) {
            in_use = true;
        } else {
            SetLastError(r);
            report("open encrypted file", 1);
        }
        debug::trace(debug::current(), "filestream::fileopen(mode=%d) encrypted failed, res=%d: %s", static_cast<int>(m),
                     static_cast<int>(r), platerror(r).text().c_str());
        delete efile;
        efile = nullptr;
        SetLastError(r);
        return false;
    }
    context = nullptr;
    const bool nt = is_nt();
    DWORD access = 0, share = 0, disposition = 0;
    if (m == 0) {
        access = nt ? GENERIC_READ | READ_CONTROL : GENERIC_READ;
        share = nt ? FILE_SHARE_READ | FILE_SHARE_DELETE | ((flags & open_share_write) ? FILE_SHARE_WRITE : 0u) : FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
    } else if (m & mode_write) {
        // Taking ownership needs a privilege holder the host does not have yet: WRITE_OWNER is
        // not asked for.
        access = use_backup_calls ? (nt ? GENERIC_READ | GENERIC_WRITE | WRITE_DAC : GENERIC_READ | GENERIC_WRITE)
                                  : (nt ? GENERIC_READ | GENERIC_WRITE | READ_CONTROL : GENERIC_READ | GENERIC_WRITE);
        const bool c = (m & mode_create) != 0, t = (m & mode_truncate) != 0;
        disposition = c && t ? CREATE_ALWAYS : c ? OPEN_ALWAYS : t ? TRUNCATE_EXISTING : OPEN_EXISTING;
    }
    DWORD attrs = FILE_FLAG_SEQUENTIAL_SCAN;
    if (nt && use_backup_calls)
        attrs |= FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL | ((flags & open_follow) ? 0u : FILE_FLAG_OPEN_REPARSE_POINT);
    if (m != 0 && restore_root.numelems() > 0 && !platform::resolves_beneath(restore_root.getstring(), fpath.getstring())) {
        // The target (or a folder on the way) leads out of the restore destination: never opened.
        if (trace_on())
            debug::trace(debug::current(), "filestream::fileopen %s does not resolve beneath %s", fpath.getstring().c_str(),
                         restore_root.getstring().c_str());
        return false;
    }
    if (m != 0 && restore_root.numelems() > 0) attrs |= FILE_FLAG_OPEN_REPARSE_POINT;  // the last element never followed
    const uwstring w = fpath.pathw("CreateFile", m == 0, true);
    if (trace_on())
        debug::trace(debug::current(),
                     "filestream::fileopen calling CreateFile(path='%s', openmode=%d, use_backup_calls=%d, isNT=%d, "
                     "winrwmode=%#x, wincrmode=%#x flags=%#x",
                     fpath.getstring().c_str(), static_cast<int>(m), use_backup_calls ? 1 : 0, nt ? 1 : 0,
                     static_cast<unsigned>(access), static_cast<unsigned>(disposition), static_cast<unsigned>(attrs));
    HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (in_use_error(e)) in_use = true;
        if (trace_on())
            debug::trace(debug::current(), "filestream::fileopen CreateFile(%s) failed: exit code %d",
                         fpath.getstring().c_str(), static_cast<int>(e));
        SetLastError(e);
        return false;
    }
    if ((xflag[6] & 0x4u) == 0) {
        const DWORD type = GetFileType(h);
        if (trace_on())
            debug::trace(debug::current(), "filestream::fileopen CreateFile(%s) succeeded, h=0x%x, type=%d",
                         fpath.getstring().c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                         static_cast<int>(type));
        if (type == FILE_TYPE_CHAR) {
            user_message(2, "File %s is a device file.  Ignoring file.", fpath.getstring().c_str());
            CloseHandle(h);
            h = INVALID_HANDLE_VALUE;
        }
    }
    fh = h;
    if (open_trace_on())
        debug::trace(debug::current(), "filestream OPEN file %d \"%s\"", static_cast<int>(reinterpret_cast<intptr_t>(h)),
                     fpath.getstring().c_str());
    pos = 0;
    return isopen();
}

bool filestream::filecreate(DIRELEM& e, bool incremental, bool set_short_name, bool& security_lost, bool& was_open) {
    if (trace_on()) {
        const int32_t n = ++g_traced_creations;
        debug::trace(debug::current(), "filestream::filecreate=%s open_file_count=%d", fpath.getstring().c_str(),
                     static_cast<int>(n));
    }
    delete efile;
    efile = nullptr;
    fh = INVALID_HANDLE_VALUE;
    security_lost = false;
    was_open = false;
    bool already_existed = false;
    const bool made = e.createforrestore(!DIRELEM::ignoreacls, false, false, set_short_name, security_lost, was_open,
                                         already_existed, false, false);
    uint32_t m = 0;
    if (made) {
        m = incremental ? mode_write : (mode_write | mode_truncate);
    } else {
        const DWORD err = GetLastError();
        debug::trace(debug::current(), "filecreate:createforrestore failed (wasopen=%d, securitylost=%d): %s%s",
                     was_open ? 1 : 0, security_lost ? 1 : 0, fpath.getstring().c_str(),
                     errno != 0 ? (ustring(" (") + platerror(err).text() + ")").c_str() : "");
        SetLastError(err);
    }
    if (e.is_kind_nt()) source_fs = e.get_fstype();
    if (!made) return false;
    // A target in use shows here when the creation reused the existing file.
    if (fileopen(m, was_open, 0)) return true;
    const DWORD err = GetLastError();
    debug::trace(debug::current(), "filecreate:fileopen failed (mode=%d): %s", static_cast<int>(m), fpath.getstring().c_str());
    SetLastError(err);
    return false;
}

// ---- transfers

bool filestream::seek(HANDLE h, int64_t off) {
    if (encrypted) return false;
    if (off == pos) return true;
    if (trace_on())
        debug::trace(debug::current(), "filestream::seek (f=%#x) doing seek to %s",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), fileoffset(off).str().c_str());
    LONG high = static_cast<LONG>(static_cast<uint64_t>(off) >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD r = SetFilePointer(h, static_cast<LONG>(off & 0xFFFFFFFF), &high, FILE_BEGIN);
    if (r == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
    pos = off;
    return true;
}

uint32_t filestream::read(HANDLE h, void* buf, uint32_t n, int64_t off) {
    std::lock_guard<std::mutex> g(lock);
    if (!seek(h, off)) return 0xFFFFFFFFu;
    DWORD got = 0;
    if (use_backup_calls) {
        if (trace_on())
            debug::trace(debug::current(), "BackupRead(1)(f=0x%x, buf=%p, size=%d, bProcessSecurity=%d, Context=%p",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), buf, static_cast<int>(n),
                         DIRELEM::ignoreacls ? 0 : 1, context);
        if (!BackupRead(h, buf, n, &got, FALSE, DIRELEM::ignoreacls ? FALSE : TRUE, &context)) {
            report(isremote() ? "use BackupRead on network mounted (CIFS) Drive." : "read(1)", 1);
            return 0xFFFFFFFFu;
        }
    } else {
        if (trace_on())
            debug::trace(debug::current(), "ReadFile(2)(f=0x%x, buf=%p, size=%d",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), buf, static_cast<int>(n));
        if (!ReadFile(h, buf, n, &got, nullptr)) {
            report("read(2)", 1);
            return 0xFFFFFFFFu;
        }
    }
    if (trace_on()) debug::trace(debug::current(), "filestream::read(1) returning bytes_read=%lu", static_cast<unsigned long>(got));
    pos += got;
    return got;
}

int32_t filestream::read2(HANDLE h, void* buf, uint32_t n) {
    uint64_t got = 0;
    if (encrypted) {
        if (efile != nullptr) efile->readchunk(buf, &got, n);
    } else if (use_backup_calls) {
        if (trace_on())
            debug::trace(debug::current(), "BackupRead(3)(f=0x%x, buf=%p, size=%d, bProcessSecurity=%d, Context=%p",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), buf, static_cast<int>(n),
                         DIRELEM::ignoreacls ? 0 : 1, context);
        DWORD k = 0;
        if (!BackupRead(h, buf, n, &k, FALSE, DIRELEM::ignoreacls ? FALSE : TRUE, &context)) {
            if (GetLastError() == ERROR_NOT_SUPPORTED && host::current()->os.code == 17) {
                user_message(1,
                             "Unable to backup the remote file/folder '%s' due to a Windows 2008 bug. Please see Microsoft "
                             "KB 93278 for instructions on resolving (https://support.microsoft.com/kb/932788).",
                             fpath.getstring().c_str());
                SetLastError(ERROR_NOT_SUPPORTED);
            }
            report("BackupRead(3)", 1);
            closestream();
            return -1;
        }
        got = k;
    } else {
        if (trace_on())
            debug::trace(debug::current(), "ReadFile(4)(f=0x%x, buf=%p, size=%d",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), buf, static_cast<int>(n));
        DWORD k = 0;
        if (!ReadFile(h, buf, n, &k, nullptr)) {
            report("read(4)", 1);
            closestream();
            return -1;
        }
        got = k;
    }
    if (trace_on()) debug::trace(debug::current(), "filestream::read(2) returning bytes_read=%lu", static_cast<unsigned long>(got));
    pos += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

int32_t filestream::readfilenext(uint32_t n, void* dst) {
    if (!isopen()) return 0;
    if (encrypted) {
        uint64_t got = 0;
        if (!efile->readchunk(dst, &got, n)) return 0;
        QV_ASSERT(got <= 2147483647u);
        return static_cast<int32_t>(got);
    }
    QV_ASSERT(n <= 2147483647u);
    if (n > 2147483647u) n = 2147483647u;
    // A failed read is -1 (the stream is closed and its error recorded), never an end of file.
    return read2(fh, dst, n);
}

void filestream::getslice(uint32_t off, uint32_t n, void* dst) { getslice64(fileoffset(off), n, dst); }

void filestream::getslice64(fileoffset off, uint32_t n, void* dst) {
    const uint32_t got = read(fh, dst, n, off.offset);
    if (got != n) {
        // Never hand out bytes the file did not give: an error, not the assertion alone.
        errlevel = errlevel < 1 ? errlevel : 1;
        file_error::raise("filestream::getslice \"%s\" offset=%lld length=%u read=%d", fpath.getstring().c_str(),
                          static_cast<long long>(off.offset), n, got == 0xFFFFFFFFu ? -1 : static_cast<int>(got));
    }
}

uint32_t filestream::write(HANDLE h, const void* buf, uint32_t n, int64_t off) {
    std::lock_guard<std::mutex> g(lock);
    if (!seek(h, off)) return 0xFFFFFFFFu;
    DWORD put = 0;
    if (use_backup_calls) {
        if (trace_on())
            debug::trace(debug::current(), "BackupWrite(1)(f=0x%x, buf=0x%x, size=%d, off=%d, bAbort=%d, bProcessSecurity=%d, Context=0x%x",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), static_cast<int>(n), static_cast<int>(off),
                         0, DIRELEM::ignoreacls ? 0 : 1, static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)));
        if (!BackupWrite(h, buf, n, &put, FALSE, DIRELEM::ignoreacls ? FALSE : TRUE, &context)) {
            classify_write_error("write(1)");
            return 0xFFFFFFFFu;
        }
    } else {
        if (trace_on())
            debug::trace(debug::current(), "WriteFile(2)(f=0x%x, buf=0x%x, size=%d",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), static_cast<int>(n));
        if (!WriteFile(h, buf, n, &put, nullptr)) {
            classify_write_error("write(2)");
            return 0xFFFFFFFFu;
        }
    }
    if (trace_on()) debug::trace(debug::current(), "filestream::write(1) returning bytes_written=%d", static_cast<int>(put));
    pos += put;
    return put;
}

int32_t filestream::write2(HANDLE h, const void* buf, uint32_t n) {
    DWORD put = 0;
    if (encrypted) {
        if (trace_on()) debug::trace(debug::current(), "Encrypted writechunk(3)(buf=%p, size=%d", buf, static_cast<int>(n));
        if (efile == nullptr || !efile->writechunk(buf, n)) {
            classify_write_error("write(3)");
            return -1;
        }
        put = n;
    } else if (use_backup_calls) {
        if (trace_on())
            debug::trace(debug::current(), "BackupWrite(4)(f=0x%x, buf=0x%x, size=%d, bAbort=%d, bProcessSecurity=%d, Context=0x%x",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), static_cast<int>(n), 0,
                         DIRELEM::ignoreacls ? 0 : 1, static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)));
        const bool fresh = context == nullptr;
        if (!BackupWrite(h, buf, n, &put, FALSE, DIRELEM::ignoreacls ? FALSE : TRUE, &context)) {
            const DWORD e = GetLastError();
            const ustring p = fpath.getstring();
            auto volume = [&]() { return VolumeInfo::getVolInfo(p); };
            auto explain = [&](const char* text, int32_t level) {
                user_message(1, text, p.c_str());
                if (level >= 0) errlevel = level;
                closestream();
                return -1;
            };
            if ((e == ERROR_INVALID_NAME || e == ERROR_FILE_NOT_FOUND) && put > 0) {
                auto v = volume();
                if (v && (v->fs_flags & 0x40000u) == 0)
                    return explain("The file '%s' contains Alternate Data Stream(s) which can not be restored because the "
                                   "target volume does not support ZAZ",
                                   -1);
            }
            if (!DIRELEM::ignoreacls && (e == 1307 || e == 1308 || e == 1337))
                return explain("File '%s' is unable to be restored due to Quendel having improper permissions to restore the "
                               "security information for that file. If you wish to restore the file, either provide proper "
                               "rights to Quendel or use the --ignoreacls flag.",
                               1);
            if (e == ERROR_FILE_SYSTEM_LIMITATION && host::current()->os.code >= 23) {
                auto v = volume();
                if (v && v->fs_name == "ReFS")
                    return explain("File '%s' is unable to be restored, possibly because the file you are restoring has an "
                                   "Alternate Data Stream (ZAZ) greater than 128Kb in size, and that exceeds the ZAZ "
                                   "size-limit of ReFS on Win2012 R2.",
                                   1);
            }
            if (e == ERROR_INVALID_DATA && fresh)
                return explain("File '%s' is unable to be restored, possibly because the file you are restoring was backed up "
                               "from a non-windows or legacy filesystem. Try using the flag --x06=+4096",
                               -1);
            if (e == ERROR_INVALID_PARAMETER && !DIRELEM::ignoreacls && pos > 61440 && pos < 71680)
                return explain("File '%s' is unable to be restored, possibly because the file you are restoring has too many "
                               "Access Control Entries. Try using the flag --ignoreacls",
                               -1);
            if (e == ERROR_INVALID_FUNCTION && source_fs == 1) {
                auto v = volume();
                if (v && v->fs_name != "NTFS")
                    return explain("File '%s' is unable to be restored, possibly because the file you are restoring has "
                                   "features incompatible with the target filesystem (e.g. NTFS to ReFS). Try a different "
                                   "target filesystem.",
                                   -1);
            }
            SetLastError(e);
            classify_write_error("BackupWrite(4)");
            return -1;
        }
    } else {
        if (trace_on())
            debug::trace(debug::current(), "WriteFile(5)(f=0x%x, buf=0x%x, size=%d",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), static_cast<int>(n));
        if (!WriteFile(h, buf, n, &put, nullptr)) {
            classify_write_error("write(5)");
            return -1;
        }
    }
    if (trace_on()) debug::trace(debug::current(), "filestream::write(2) returning bytes_written=%d", static_cast<int>(put));
    pos += put;
    return static_cast<int32_t>(put);
}

int32_t filestream::writefilenext(const fileref& data) {
    if (!isopen()) return 0;
    const uint32_t n = data.isnull() ? 0 : data.size();
    if (data.isfilenull()) {
        // A run of zeros not written: the next write lands after it, the file keeps a hole.
        const bool ok = seek(fh, pos + n);
        QV_ASSERT(ok);
        if (trace_on())
            debug::trace(debug::current(), "filestream::writefilenext: skipping %d sparse bytes to %I64d \"%s\"",
                         static_cast<int>(n), static_cast<long long>(pos), fpath.getstring().c_str());
        return static_cast<int32_t>(n);
    }
    if (n == 0) return 0;
    if (data.contiguous()) return write2(fh, data.getconstbuf(), n);
    // A chunk in pieces is written piece by piece.
    std::vector<unsigned char> buf(n);
    data->getslice(0, n, buf.data());
    return write2(fh, buf.data(), n);
}

bool filestream::setsize(HANDLE h, int64_t sz) {
    if (!seek(h, sz)) return false;
    const bool ok = SetEndOfFile(h) != 0;
    const DWORD e = GetLastError();
    if ((xflag[27] & 0x1000u) == 0) seek(h, 0);
    SetLastError(e);
    return ok;
}

int32_t filestream::closestream() {
    if (!isopen()) return 0;
    bool failed = false;
    if (encrypted) {
        if (efile->closefile() != 0) {
            report("close(Encrypted)", 1);
            failed = true;
        }
        delete efile;
        efile = nullptr;
    } else if (use_backup_calls && context != nullptr) {
        const BOOL sec = DIRELEM::ignoreacls ? FALSE : TRUE;
        const BOOL ok = mode == 1 ? BackupWrite(fh, nullptr, 0, nullptr, TRUE, sec, &context)
                                  : BackupRead(fh, nullptr, 0, nullptr, TRUE, sec, &context);
        if (!ok) {
            report("close(Backup)", 1);
            failed = true;
        }
        context = nullptr;
    }
    if (fh != INVALID_HANDLE_VALUE) {
        if (open_trace_on())
            debug::trace(debug::current(), "filestream CLOSE file %d \"%s\"", static_cast<int>(reinterpret_cast<intptr_t>(fh)),
                         fpath.getstring().c_str());
        if (!CloseHandle(fh)) {
            report("close(CloseHandle)", 1);
            failed = true;
        }
    }
    delete efile;
    efile = nullptr;
    fh = INVALID_HANDLE_VALUE;
    return failed ? -1 : 0;
}

bool filestream::isremote() const {
    if (fpath.firstindex(upath::elem_drive) < 0) return false;
    const ustring root = fpath.subpath_kind(upath::elem_drive, true, true).getstring() + "\\";
    const uwstring w(65001, root);
    return GetDriveTypeW(w.c_str()) == DRIVE_REMOTE;
}

// ---- restore creation

void filestream::restorecreate(DIRELEM& e, bool incremental, bool use, bool set_short_name, bool& security_lost,
                               uint32_t policy, bool& rename) {
    use_backup_calls = use;
    delete efile;
    efile = nullptr;
    fh = INVALID_HANDLE_VALUE;
    encrypted = e.nt_encrypted();
    fpath = e.fullpath();
    restore_root = e.effective_restore_root();
    mode = 1;
    if (encrypted && raw_off()) {
        use_backup_calls = false;
        encrypted = false;
    }
    bool was_open = false;
    bool ok = filecreate(e, incremental, set_short_name, security_lost, was_open);
    if (!ok && !was_open) {
        ioerror("create file during restore", false, 1);
    } else if (!ok) {
        bool go_rename = false;
        if (policy == 1 || policy == 2) {
            go_rename = true;
        } else if (policy == 3) {
            WIN32_FIND_DATAW fd;
            const uwstring w = fpath.pathw("FindFirstFile", false, true);
            HANDLE find = FindFirstFileW(w.c_str(), &fd);
            bool newer = false;
            if (find != INVALID_HANDLE_VALUE) {
                FindClose(find);
                const uint64_t ft = (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
                const int32_t entry = static_cast<int32_t>(static_cast<int64_t>(ft / 10000000ULL) - 11644473600LL);
                newer = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                        static_cast<int32_t>(e.get_base_mtime()) > entry;
            }
            if (newer) {
                go_rename = true;
            } else {
                user_message(2, "Keeping existing (open) file because backup isn't newer: %s", fpath.getstring().c_str());
                errlevel = 2;
            }
        } else {
            user_message(2, "Keeping open file during restore: %s", fpath.getstring().c_str());
            errlevel = 2;
        }
        if (go_rename || rename) {
            rename = true;
            const upath kept = e.fullpath();
            e.rename();
            fpath = e.fullpath();
            if (!filecreate(e, incremental, set_short_name, security_lost, was_open)) {
                ioerror("create (renamed) file during restore", false, 1);
                e.setpath(kept);
                fpath = kept;
                rename = false;
            }
        }
    }
    if (has_error(2) || !isopen() || encrypted) return;
    fsize = static_cast<int64_t>(e.get_nominalsize());
    if (incremental || (xflag[27] & 0x1000u) == 0) setsize(fh, fsize);
}

// ---- what a stream does not do

unsigned char* filestream::getbuf() { return nopointer(__FILE__, __LINE__); }
const unsigned char* filestream::getconstbuf() const { return nopointer(__FILE__, __LINE__); }
void filestream::hashdata(lowhash&) { notsupported(__FILE__, __LINE__); }
void filestream::getdata(void*) { notsupported(__FILE__, __LINE__); }
void filestream::setdata(const void*) { notsupported(__FILE__, __LINE__); }
void filestream::clear() { notsupported(__FILE__, __LINE__); }
void filestream::setslice(uint32_t, uint32_t, const void*) { notsupported(__FILE__, __LINE__); }
void filestream::zeroslice(uint32_t, uint32_t) { notsupported(__FILE__, __LINE__); }
void filestream::setslice64(fileoffset, uint32_t, const void*) { notsupported(__FILE__, __LINE__); }
unsigned char* filestream::getptr(uint32_t) { return nopointer(__FILE__, __LINE__); }

// ---- mailbox items

mapifilestream::mapifilestream(const ustring& p, bool write) {
    fpath = upath(p);
    mode = write ? 1 : 0;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    report(write ? "open message stream for writing" : "open message stream", 1);
}

int32_t mapifilestream::readfilenext(uint32_t, void*) { return isopen() ? -1 : 0; }
int32_t mapifilestream::writefilenext(const fileref&) { return isopen() ? -1 : 0; }
