// A directory element written back to the local disk: creation with attributes, short name and
// security, the times, attributes and security once the data is in, and a free name beside an
// existing item. Below a restore root every step resolves beneath it (platform/beneath.h).
#include <fcntl.h>
#include <unistd.h>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "host/hostfs.h"
#include "logs/output.h"
#include "paths/direlem.h"
#include "paths/dirrec_pack.h"
#include "platform/beneath.h"
#include "platform/ntsecurity.h"
#include "platform/platerror.h"
#include "platform/reparsepoints.h"
#include "platform/winmeta.h"
#include "platform/winosver.h"
#include "platform/winsync.h"
#include "strings/uwstring.h"

namespace {
constexpr uint32_t x02_trace = 0x20000;
constexpr uint32_t x06_attr_failure_ok = 0x2000;
constexpr uint32_t x15_no_shortname = 0x200;
constexpr uint32_t x18_never_reuse = 0x20000;
constexpr uint32_t x21_drop_encrypted = 0x10;
constexpr uint64_t filetime_1970 = 11644473600ull;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD FILE_FLAG_OPEN_REPARSE = 0x00200000;

bool tracing() { return (xflag[2] & x02_trace) != 0; }

void message(int cls, const char* fmt, const char* a, const char* b = nullptr) {
    if (output* o = output::current()) o->message(cls, fmt, a, b);
}

FILETIME to_ft(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
uint64_t ft_of_seconds(uint32_t s) { return (uint64_t(s) + filetime_1970) * 10000000ull; }

std::string bytes_of(const fileref& f) {
    std::string out;
    if (f.isnull() || f.size() == 0) return out;
    out.resize(f.size());
    f->getslice(0, f.size(), out.data());
    return out;
}
}  // namespace

bool DIRELEM::createforrestore(bool permissions, bool to_stdout, bool ignore_existing, bool set_short_name,
                               bool& security_removed, bool& was_open, bool& already_existed, bool resecure_existing,
                               bool interceptor_check, int /*reparse_arg*/) {
    security_removed = was_open = already_existed = false;
    const bool has_security = !impl->security.isnull();
    if (tracing())
        debug::log(debug::current(),
                   "direlem::createforrestore(\"%s\", bPermissions=%d, ignore_existing=%d, setshortname=%d, "
                   "impl->security=%d) ignoreacls=%d",
                   path.getstring().c_str(), int(permissions), int(ignore_existing), int(set_short_name),
                   int(has_security), int(ignoreacls));
    uint32_t attrs = kind == 4 ? get_ntattrs() : base_attr;
    attrs &= ~1u;
    if ((xflag[21] & x21_drop_encrypted) && (attrs & 0x4000)) attrs &= ~0x4000u;
    ustring short_name;
    if (set_short_name) get_short_name(short_name);
    bool collision = false;
    const upath root_path = effective_restore_root();
    const ustring root = root_path.numelems() > 0 ? root_path.patha("CreateFileW", false, true) : ustring();
    const ustring target = path.patha("CreateFileW", false, true);
    const std::string security = bytes_of(impl->security);
    bool result = false;

    // The stored reparse data: the current record, else the old one.
    ustring reparse_target;
    int reparse_kind_stored = -1;
    if (is_reparse_point()) {
        uint32_t type = 0, tag = 0;
        if (dirrec_pack::reparse_data_current(impl.get()).get(reparse_target, type, tag) ||
            dirrec_pack::reparse_data_legacy(impl.get()).get(reparse_target, type))
            reparse_kind_stored = int(type);
    }
    const bool recreate_reparse = reparse_kind_stored >= 0 && ReparsePoints::Recreates(reparse_kind_stored);

    if (is_directory()) {
        if (recreate_reparse && !is_virtual()) {
            if (ReparsePoints::CreateReparsePoint(root, target, true, reparse_kind_stored, reparse_target)) {
                reparse_kind = uint8_t(reparse_kind_stored);
                return true;  // the link is the folder; nothing is made through it
            }
            if (tracing())
                debug::log(debug::current(), "DIRELEM::createforrestore() encountered error while trying to create a "
                           "directory reparse point");
        }
        if (is_virtual()) {
            // No mail store on this host: the mailbox folder cannot be made.
            if (output* o = output::current())
                o->message(1, "<5869>Error in mapiwalk::mapiwalk %s %X %s", path.getstring().c_str(), 0u,
                           "no mail store on this host");
            result = false;
        } else if (is_drive_designator() || is_unc_share_root() || !path.isCreatableForRestore()) {
            message(3, "Not creating drive/volume/server designator '%s'", path.getstring().c_str());
            already_existed = true;
            return true;
        } else {
            const bool resecure = resecure_existing && permissions && kind == 4 && has_security && !ignoreacls;
            if (path.isdirectory()) {
                already_existed = true;
                if (!resecure) {
                    // The existing folder must lie beneath the root, and (interceptor check) take a file.
                    bool ok = root.empty() || platform::resolves_beneath(root, target);
                    if (ok && interceptor_check && !root.empty()) {
                        upath probe(path);
                        probe.push_back(ustring("qvrestore.chk"));
                        const int fd = platform::open_beneath(root, probe.patha("CreateFileW", false, true),
                                                              O_WRONLY | O_CREAT | O_EXCL, 0600);
                        ok = fd >= 0;
                        if (ok) {
                            ::close(fd);
                            host::resolved r;
                            if (host::resolve(probe.patha("DeleteFileW", false, true).c_str(), 0, r) == 0 && r.exists)
                                ::unlinkat(r.parent_fd, r.name.c_str(), 0);
                        } else {
                            message(1, "<7885>Interceptor check file detected restore problem, path:\"%s\".",
                                    path.getstring().c_str());
                        }
                    } else if (!ok) {
                        message(1, "<7884>Access denied due to security constraints, path:\"%s\".",
                                path.getstring().c_str());
                    }
                    if (ok) return true;
                    extbits &= uint8_t(~0x04);
                    return false;
                }
            }
            bool existed = false;
            result = ntsecurity::createdirectory(root, target, permissions && kind == 4 && has_security && !ignoreacls,
                                                 attrs, short_name, security, security_removed, existed, collision,
                                                 resecure_existing);
            already_existed = already_existed || existed;
            if (!result && GetLastError() != 0)
                report_error("createforrestore:createdirectory", true, GetLastError());
        }
    } else if (recreate_reparse) {
        if (ReparsePoints::CreateReparsePoint(root, target, false, reparse_kind_stored, reparse_target)) {
            reparse_kind = uint8_t(reparse_kind_stored);
            return true;
        }
        const DWORD code = GetLastError();
        if (tracing())
            debug::log(debug::current(),
                       "DIRELEM::createforrestore() encountered error while trying to create a file reparse point");
        SetLastError(code);
        return false;
    } else {
        if (!(xflag[18] & x18_never_reuse) && !is_reparse_point() && path.isfile() &&
            ntsecurity::setupFileForOverwrite(root, target)) {
            already_existed = true;
            if (tracing())
                debug::log(debug::current(), "direlem::createforrestore -- file '%s' was not re-created.",
                           path.getstring().c_str());
            return true;
        }
        result = ntsecurity::createfile(root, target, kind == 4 && permissions && has_security && !ignoreacls, attrs,
                                        short_name, security, security_removed, was_open, collision);
        if (!result && GetLastError() != 0) report_error("createforrestore:createfile", true, GetLastError());
    }
    if (set_short_name && collision)
        message(2, "Short (8.3) name \"%s\" already exists when creating \"%s\"", short_name.c_str(),
                path.getstring().c_str());
    if (!result) {
        const DWORD code = GetLastError();
        debug::log(debug::current(), "createforrestore(perms=%d, tostdout=%d, ignoreexisting=%d), securityremoved=%d, "
                   "wasopen=%d failed %s",
                   int(permissions), int(to_stdout), int(ignore_existing), int(security_removed), int(was_open),
                   path.getstring().c_str());
        SetLastError(code);
    }
    return result;
}

bool DIRELEM::set_file_attributes(bool set_permissions, void* handle, bool skip_times) {
    if (tracing())
        debug::log(debug::current(), "direlem::set_file_attributes(\"%s\", setperms=%d, attr=0x%x)",
                   path.getstring().c_str(), int(set_permissions), unsigned(base_attr));
    if (is_virtual() || kind == 9) return true;
    const upath root_path = effective_restore_root();
    const ustring root = root_path.numelems() > 0 ? root_path.patha("CreateFileW", false, true) : ustring();
    const ustring target = path.patha("CreateFileW", false, true);

    bool times_ok = true;
    HANDLE h = static_cast<HANDLE>(handle);
    bool opened = false;
    if (h == INVALID_HANDLE_VALUE) {
        if (!root.empty() && !platform::resolves_beneath(root, target)) {
            // A link in the destination leads out of it: nothing is touched.
            report_error("set_file_attributes: Opening file to set attributes after restore", true, GetLastError());
            return (xflag[6] & x06_attr_failure_ok) != 0;
        }
        const DWORD flags = (win_os_version_info::instance().release() >= 7 ? FILE_FLAG_BACKUP_SEMANTICS : 0) |
                            (is_reparse_point() ? FILE_FLAG_OPEN_REPARSE : 0);
        const uwstring w = path.pathw("CreateFileW", false, true);
        h = CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() != 0)
                report_error("set_file_attributes: Opening file to set attributes after restore", true, GetLastError());
            skip_times = true;
            times_ok = false;
        } else {
            opened = true;
        }
    }
    if (!skip_times) {
        uint64_t m = 0, c = 0, a = 0;
        if (!(xflag[15] & x15_no_shortname)) {
            if (dirrec_pack::times64(impl.get()).get(m, c, a)) {
                if (tracing())
                    debug::log(debug::current(),
                               "DIRELEM::set_file_attributes is using 64bit times for %s (ctime=%s, mtime=%s, atime=%s)",
                               path.getstring().c_str(), ustring::from_uint64(c).c_str(), ustring::from_uint64(m).c_str(),
                               ustring::from_uint64(a).c_str());
            } else {
                uint32_t ct = 0, at = 0, third = 0;
                get_ext_times(ct, at, third);
                c = ft_of_seconds(ct != 0 ? ct : base_mtime);
                a = at != 0 ? ft_of_seconds(at) : 0;
                m = ft_of_seconds(base_mtime);
                if (tracing())
                    debug::log(debug::current(), "DIRELEM::set_file_attributes is using 32bit times for %s (ctime=%s, atime=%s)",
                               path.getstring().c_str(), ustring::from_uint(ct).c_str(), ustring::from_uint(at).c_str());
            }
        }
        // A zero time is "no change".
        const FILETIME fc = to_ft(c), fa = to_ft(a), fm = to_ft(m);
        if (!SetFileTime(h, c ? &fc : nullptr, a ? &fa : nullptr, m ? &fm : nullptr)) {
            if (GetLastError() != 0) report_error("set_file_attributes: SetFileTime", false, GetLastError());
            times_ok = false;
        }
    }
    if (opened) CloseHandle(h);

    const std::string security = bytes_of(impl->security);
    bool done = false;
    if ((extbits & 0x10) == 0) {
        done = ntsecurity::reset(root, target, is_directory(), base_attr, std::string(), false);
        if (!done) report_error("set_file_attributes: non-NTFS reset", true, GetLastError());
    } else if (reparse_kind == REPARSE_SIS) {
        if (!root.empty() && !platform::resolves_beneath(root, target)) {
            report_error("set_file_attributes: SIS security", true, GetLastError());
        } else {
            const uwstring w = path.pathw("SetFileSecurityW", false, true);
            std::string block = security;
            block.push_back('\0');
            if (!SetFileSecurityW(w.c_str(), 0xF, block.data())) {
                const platerror e;
                message(2, "File security reset returned: %s", e.text().c_str());
            }
            done = times_ok;
        }
    } else {
        const bool apply = set_permissions && !security.empty() && !ignoreacls;
        done = ntsecurity::reset(root, target, is_directory(), get_ntattrs(), security, apply);
        if (!done && GetLastError() == ERROR_ACCESS_DENIED) {
            if (ntsecurity::take_ownership(root, target)) {
                if (tracing()) debug::log(debug::current(), "Seized ownership of %s", path.getstring().c_str());
                done = ntsecurity::reset(root, target, is_directory(), get_ntattrs(), security, apply);
            } else {
                SetLastError(ERROR_ACCESS_DENIED);
            }
        }
        if (!done && GetLastError() != 0) report_error("set_file_attributes: NTFS reset", true, GetLastError());
    }
    if (done) return true;
    const bool outcome = (xflag[6] & x06_attr_failure_ok) != 0;
    debug::log(debug::current(), "set_file_attributes(%d, %d) fullpath:%s, success:%d, acl_success:%d returns %d",
               int(set_permissions), int(base_attr), path.getstring().c_str(), 0, 1, int(outcome));
    return outcome;
}

void DIRELEM::rename() {
    const ustring last = path.stripdir();
    const ustring ext = last.extension();
    const ustring base = ext.empty() ? last : ustring(std::string(last.c_str(), size_t(last.bytelength() - ext.bytelength())));
    const upath parent = path.parentdir();
    if (is_virtual()) {
        if (output* o = output::current()) o->message(1, "DIRELEM::rename mapi case");
        std::string name(file_name.c_str());
        const size_t lt = name.find('<');
        if (lt != std::string::npos) name.erase(lt);
        const ustring fresh = ustring::format("%s(%u)<00>", name.c_str(), 1u);
        upath p(parent);
        p.push_back(fresh, upath::elem_entry);
        path = p;
        file_name = fresh;
        return;
    }
    const upath root_path = effective_restore_root();
    const ustring root = root_path.numelems() > 0 ? root_path.patha("CreateFileW", false, true) : ustring();
    for (uint32_t i = 1; i != 0xFFFFFFFFu; ++i) {
        const ustring fresh = ustring::format("%s(%u)%s", base.c_str(), i, ext.c_str());
        upath candidate(parent);
        candidate.push_back(fresh, upath::elem_entry);
        // The name is claimed by creating it exclusively: a name another restore took in the
        // meantime is never shared, and a link already there is never written through.
        const ustring text = candidate.patha("CreateFileW", false, true);
        bool claimed;
        DWORD code;
        if (is_directory()) {
            bool removed = false, existed = false, collision = false;
            claimed = root.empty() ? ntsecurity::createdirectory(ustring(), text, false, 0, ustring(), std::string(),
                                                                 removed, existed, collision, false)
                                   : platform::mkdir_beneath(root, text);
            code = GetLastError();
        } else if (!root.empty()) {
            const int fd = platform::open_beneath(root, text, O_WRONLY | O_CREAT | O_EXCL, 0666);
            claimed = fd >= 0;
            code = GetLastError();
            if (claimed) ::close(fd);
        } else {
            const uwstring w = candidate.pathw("CreateFileW", false, true);
            HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            claimed = h != INVALID_HANDLE_VALUE;
            code = GetLastError();
            if (claimed) CloseHandle(h);
        }
        if (claimed || (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)) {
            // Taken, or a failure that another number would not mend: the creation reports it.
            path = candidate;
            file_name = fresh;
            SetLastError(code);
            return;
        }
    }
}
