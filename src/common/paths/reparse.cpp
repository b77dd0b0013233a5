#include "paths/reparse.h"

#include "diag/debug.h"
#include "platform/volinfo.h"
#include "platform/winfileapi.h"

#include <mutex>
#include <string>

namespace {

std::mutex g_cache_lock;
std::map<std::string, int>& cache() {
    static auto* m = new std::map<std::string, int>();
    return *m;
}
constexpr size_t cache_store_limit = 100;  // stored only while at most this many entries

bool path_trace() { return (debug::debug_flags_of(debug::current()) & debug::debug_path_trace) != 0; }

std::string text_of(const upath& p) { return p.getstring("\\", false).to_std_string(); }

std::string cache_key(const upath& p) {
    std::string t = text_of(p);
    while (!t.empty() && t.back() == '\\') t.pop_back();
    return t;
}

// The target of a reparse point, its absolute form when it is a relative link.
bool target_of(const upath& rp, upath& target) {
    upath t, t2;
    DWORD attrs = 0;
    if (GetReparsePointInfo(rp, t, attrs, t2, 0) < 0) return false;
    target = t2.isempty() ? t : t2;
    return true;
}

bool volume_guid_of(const upath& p, ustring& guid) {
    ustring text = p.getstring("\\", false);
    std::string t = text.to_std_string();
    if (t.size() == 2 && t[1] == ':') text = ustring(t + "\\");
    return getVolumeGuid(text, guid);
}

}  // namespace

bool reparse_cache_lookup(const upath& path, int& index) {
    if (path.numelems() % 4 != 0) return false;
    const std::string key = cache_key(path);
    std::lock_guard<std::mutex> g(g_cache_lock);
    auto it = cache().find(key);
    if (it == cache().end()) return false;
    index = it->second;
    return true;
}

bool reparse_cache_insert(const upath& path, bool use_parent, int index) {
    const upath p = use_parent ? path.parentdir() : path;
    if (p.numelems() % 4 != 0) return false;
    const std::string key = cache_key(p);
    std::lock_guard<std::mutex> g(g_cache_lock);
    if (cache().size() > cache_store_limit) return false;
    cache()[key] = index;
    return true;
}

void reparse_cache_dump(const char* title) {
    debug* d = debug::current();
    std::lock_guard<std::mutex> g(g_cache_lock);
    debug::trace(d, "%s, size=%s", title, std::to_string(cache().size()).c_str());
    for (const auto& e : cache()) debug::trace(d, "  %s -> %i", e.first.c_str(), e.second);
}

int reparse_cache_size() {
    std::lock_guard<std::mutex> g(g_cache_lock);
    return static_cast<int>(cache().size());
}

void reparse_cache_reset_for_tests() {
    std::lock_guard<std::mutex> g(g_cache_lock);
    cache().clear();
}

int GetReparsePointInfo(const upath& path, upath& target, DWORD& attributes, upath& second_target, int flag) {
    ustring t, t2;
    const int kind = GetReparsePointInfo(path.getstring("\\", false), t, attributes, t2, flag);
    target = upath(t);
    second_target = upath(t2);
    return kind;
}

bool hasReparsePoint(const upath& path, int& index) {
    debug* d = debug::current();
    upath p = path;
    if (p.numelems() > 0 && p.getelement(p.numelems() - 1).to_std_string() == "*") p = p.parentdir();
    const std::string ptext = text_of(p);
    if (path_trace()) debug::trace(d, "upath::hasReparsePoint called for %s", ptext.c_str());
    if (!p.isabs())
        debug::trace(d, "upath::hasReparsePoint() called on a relative path '%s'. You may not get the expected result.",
                     ptext.c_str());
    const bool use_cache = upath::reparseCacheEnabled();
    bool found = false;
    int deepest = 0;  // 0 unknown, 1 a file, 2 a directory
    int found_index = -1;
    for (int i = p.numelems() - 1; i >= 1 && !found; --i) {
        upath s = p.subpath(0, i);
        s.settrailingsep(false);
        int v = 0;
        if (use_cache && reparse_cache_lookup(s, v)) {
            if (path_trace()) debug::trace(d, "upath::hasReparsePoint cache hit at %s, rpIndex=%d", text_of(s).c_str(), v);
            if (deepest == 2 && reparse_cache_insert(p, false, v) && path_trace()) {
                const std::string title = "--- hasReparsePoint cache updated with '" + ptext + "' ---";
                reparse_cache_dump(title.c_str());
            }
            index = v;
            return v != -1;
        }
        if (use_cache && s.numelems() % 4 == 0 && path_trace())
            debug::trace(d, "upath::hasReparsePoint NOTE cache miss for '%s', which met the criteria for being cached",
                         text_of(s).c_str());
        const uwstring w = s.pathw("GetFileAttributes", false, true);
        const DWORD attrs = GetFileAttributesW(w.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            if (path_trace()) debug::trace(d, "upath::hasReparsePoint's GetFileAttributes failed for %s", text_of(s).c_str());
            continue;
        }
        if (deepest == 0) deepest = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            found = true;
            found_index = i;
        }
    }
    if (use_cache && deepest == 2 && reparse_cache_insert(p, false, found ? found_index : -1) && path_trace()) {
        const std::string title = "--- hasReparsePoint cache updated at end with '" + ptext + "' ---";
        reparse_cache_dump(title.c_str());
    }
    if (found) index = found_index;
    return found;
}

upath getMountPath(const upath& path) {
    debug* d = debug::current();
    upath r;
    const upath f = path.makeabsolute();
    const std::string ftext = text_of(f);
    int k = 0;
    if (upath::needToCheckForCrossVolReparsePoints() && hasReparsePoint(f, k)) {
        upath rp = f.subpath(0, k);
        if (path_trace())
            debug::trace(d, "upath::getMountPath(%s) first reparse point (walking backwards) is '%s'", ftext.c_str(),
                         text_of(rp).c_str());
        upath t;
        ustring g;
        if (!target_of(rp, t) || !volume_guid_of(t, g)) {
            debug::trace(d, "upath::getMountPath GetVolumeNameForVolumeMountPoint(%s) failed - %s", text_of(t).c_str(),
                         win_error_text(GetLastError()));
        } else {
            if (path_trace())
                debug::trace(d, "upath::getMountPath fullpath(%s) has target Volume{GUID} of '%s'", ftext.c_str(), g.c_str());
            int prev = k;
            for (int i = k - 1; i >= 0;) {
                upath s = f.subpath(0, i);
                int j = 0;
                upath target;
                if (!hasReparsePoint(s, j) || j < 1) {
                    j = 0;
                    rp = f.subpath(0, 0);
                    if (path_trace())
                        debug::trace(d, "upath::getMountPath(%s) at drive letter, %s", ftext.c_str(), text_of(rp).c_str());
                    target = rp;
                } else {
                    rp = f.subpath(0, j);
                    if (path_trace())
                        debug::trace(d, "upath::getMountPath(%s) next reparse point (walking backwards) is '%s'",
                                     ftext.c_str(), text_of(rp).c_str());
                    if (!target_of(rp, target)) break;
                }
                ustring g2;
                if (!volume_guid_of(target, g2)) break;
                if (path_trace())
                    debug::trace(d, "upath::getMountPath choppedpath(%s) has GUID '%s'", text_of(rp).c_str(), g2.c_str());
                if (!upath(g2).compare(upath(g), 0)) {
                    r = f.subpath(0, prev);
                    const uwstring w = r.pathw("GetFileAttributes", false, false);
                    const DWORD attrs = GetFileAttributesW(w.c_str());
                    r.settrailingsep(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0);
                    break;
                }
                prev = j;
                i = j - 1;
            }
        }
    }
    if (r.isempty()) {
        r = f.firstindex(upath::elem_entry) >= 0 ? f.subpath_kind(upath::elem_entry, true, false) : f;
        r.settrailingsep(true);
    }
    if (path_trace()) debug::trace(d, "upath::getMountPath(%s) returning '%s'", text_of(path).c_str(), text_of(r).c_str());
    return r;
}
