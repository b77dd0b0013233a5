#include "paths/volmappings.h"

#include "diag/debug.h"
#include "paths/reparse.h"
#include "platform/volinfo.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

// The published table; null stands for the empty table so an untranslated path costs one load.
std::atomic<std::shared_ptr<const upath_map>>& table() {
    static auto* t = new std::atomic<std::shared_ptr<const upath_map>>();
    return *t;
}
std::mutex g_writer_lock;
std::atomic<bool> g_check_reparse{true};

bool translation_trace() {
    return (debug::debug_flags_of(debug::current()) & debug::debug_translation_trace) != 0;
}

std::string text_of(const upath& p) { return p.getstring("\\", false).to_std_string(); }

// Writers: a new table from the current one, changed, then published whole.
template <typename Change>
void change_table(Change change) {
    std::lock_guard<std::mutex> g(g_writer_lock);
    std::shared_ptr<const upath_map> cur = table().load();
    auto next = cur != nullptr ? std::make_shared<upath_map>(*cur) : std::make_shared<upath_map>();
    change(*next);
    table().store(next->empty() ? nullptr : std::shared_ptr<const upath_map>(std::move(next)));
}

void add_pair(upath_map& m, const upath& from, const upath& to) {
    if (from.numelems() == 0 || to.numelems() == 0) return;
    if (translation_trace())
        debug::trace(debug::current(), "upath_win::add_volume_mapping '%s' -> '%s'", text_of(from).c_str(),
                     text_of(to).c_str());
    m[from] = to;
}

}  // namespace

void volume_mappings::set_volume_mappings(const stringlist& list) {
    list.dump("upath_win::set_volume_mappings pathmap");
    change_table([&](upath_map& m) {
        for (const ustring& text : list) {
            const std::string t = text.to_std_string();
            const size_t eq = t.find('=');
            if (eq == std::string::npos || t.find('=', eq + 1) != std::string::npos) continue;
            upath from(ustring(t.substr(0, eq)));
            upath to(ustring(t.substr(eq + 1)));
            ustring first;
            int kind = 0;
            if (to.getelement(0, first, kind) && first.to_std_string().size() == 10 &&
                upath(first).compare(upath("GLOBALROOT"), 0))
                to = upath(ustring("\\\\?\\" + text_of(to)));
            from.settrailingsep(true);
            add_pair(m, from, to);
        }
    });
    dump("upath_win volume mappings after pathmap applied");
}

void volume_mappings::add_volume_mapping(const upath& from, const upath& to) {
    change_table([&](upath_map& m) { add_pair(m, from, to); });
}

void volume_mappings::add_all(const upath_map& pairs) {
    change_table([&](upath_map& m) {
        for (const auto& p : pairs) add_pair(m, p.first, p.second);
    });
}

bool volume_mappings::lookup(const upath& mount_path, upath& replacement) {
    std::shared_ptr<const upath_map> t = table().load();
    if (t != nullptr) {
        auto it = t->find(mount_path);
        if (it != t->end()) {
            replacement = it->second;
            return true;
        }
    }
    replacement = upath();
    return false;
}

void volume_mappings::clear() {
    std::lock_guard<std::mutex> g(g_writer_lock);
    table().store(nullptr);
}

void volume_mappings::dump(const char* title) {
    debug* d = debug::current();
    debug::trace(d, "%s", title);
    std::shared_ptr<const upath_map> t = table().load();
    if (t == nullptr) return;
    for (const auto& p : *t) debug::trace(d, "    '%s' -> '%s'", text_of(p.first).c_str(), text_of(p.second).c_str());
}

size_t volume_mappings::size() {
    std::shared_ptr<const upath_map> t = table().load();
    return t != nullptr ? t->size() : 0;
}

std::shared_ptr<const upath_map> volume_mappings::snapshot() {
    std::shared_ptr<const upath_map> t = table().load();
    return t != nullptr ? t : std::make_shared<const upath_map>();
}

void volume_mappings::SetNeedToCheckForReparsePoints(bool on) {
    debug::trace(debug::current(), "upath_win::SetNeedToCheckForReparsePoints(%c)", on ? 'T' : 'F');
    g_check_reparse.store(on);
}

bool volume_mappings::needToCheckForReparsePoints() { return g_check_reparse.load(); }

void volume_mappings::DoTransPathPrepWork(upath& f, upath& m) {
    int k = 0;
    if (!hasReparsePoint(f, k)) return;
    const upath rp = f.subpath(0, k);
    upath t, t2;
    DWORD attrs = 0;
    const int kind = GetReparsePointInfo(rp, t, attrs, t2, 0);
    switch (kind) {
    case REPARSE_USER_SYMLINK_DIR:
    case REPARSE_USER_DIR_JUNCTION:
    case REPARSE_SYSTEM_DIR_JUNCTION:
    case REPARSE_USER_MOUNT_POINT:
    case REPARSE_USER_SYMLINK_FILE:
    case REPARSE_SYSTEM_SYMLINK_DIR:
        break;
    default:
        return;
    }
    if (kind == REPARSE_USER_DIR_JUNCTION && t.numelems() == 1) {
        std::shared_ptr<const VolumeInfo> vi = VolumeInfo::getVolInfo(t.getstring("\\", false), 0);
        if (vi != nullptr && vi->fs_kind == VOLFS_REFS) {
            m = f.parentdir();
            m.settrailingsep(true);
            if (translation_trace())
                debug::trace(debug::current(),
                             "upath_win::DoTransPathPrepWork detected DirJunct-to-ReFS-root, using lookup path: %s with "
                             "mtPath: %s",
                             text_of(f).c_str(), text_of(m).c_str());
            return;
        }
    }
    const upath rest = f.subpath(k + 1, f.numelems() - 1, true);
    f = t2.isempty() ? t : t2;
    if (kind == REPARSE_USER_MOUNT_POINT && f.isvolumeguidpath()) {
        m = f;
        m.settrailingsep(true);
    }
    if (rest.numelems() > 0) f.append_elements(rest);
    if (translation_trace())
        debug::trace(debug::current(), "upath_win::DoTransPathPrepWork detected reparse-point, using lookup path: %s",
                     text_of(f).c_str());
}

bool volume_mappings::translate_path(const upath& p, upath& out) {
    std::shared_ptr<const upath_map> t = table().load();
    if (t == nullptr || t->empty()) {
        out = p;
        return false;
    }
    debug* d = debug::current();
    const bool trace = translation_trace();
    if (trace) debug::trace(d, "upath_win::translate_path translating '%s'", text_of(p).c_str());
    upath f = p.makeabsolute();
    upath m;
    if (needToCheckForReparsePoints()) DoTransPathPrepWork(f, m);
    if (m.isempty()) m = getMountPath(f);
    if (m.numelems() <= 0) {
        debug::assert_fail("mtPath.numelems() > 0", __FILE__, __LINE__);
        out = p;
        return false;
    }
    for (;;) {
        if (trace) debug::trace(d, "   upath_win::translate_path looking for translation for '%s'", text_of(m).c_str());
        auto it = t->find(m);
        if (it != t->end()) {
            upath r = it->second;
            const upath rest = f.subpath(m.numelems(), f.numelems() - 1, true);
            if (rest.numelems() > 0) r.append_elements(rest);
            r.settrailingsep(p.hastrailingsep());
            if (trace)
                debug::trace(d, "   upath_win::translate_path translated %s -> %s", text_of(p).c_str(), text_of(r).c_str());
            out = r;
            return true;
        }
        if (trace) debug::trace(d, "   upath_win::translate_path WARN mtpath lookup failed (%s)", text_of(m).c_str());
        if (m.numelems() < 2) break;
        m = m.parentdir();
        m.settrailingsep(true);
    }
    if (trace) debug::trace(d, "upath_win::translate_path no translation for Path '%s'", text_of(p).c_str());
    out = p;
    return false;
}
