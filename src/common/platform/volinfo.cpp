#include "platform/volinfo.h"

#include "diag/debug.h"
#include "host/hostdesc.h"
#include "platform/winfileapi.h"
#include "strings/uwstring.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

struct caches {
    uint64_t generation = 0;
    std::map<std::string, std::string> guid_of_path;
    std::map<std::string, std::shared_ptr<const VolumeInfo>> info_of_root;
    std::map<std::string, std::string> fs_of_element;
    std::shared_ptr<const std::map<std::string, std::string>> fs_paths;
    std::shared_ptr<const std::map<std::string, std::string>> mount_points;
};
std::mutex g_lock;
caches g_caches;

// The caches, emptied when another host is in force. Requires: g_lock held.
caches& current_caches() {
    host::current();  // makes the host, which may move the generation
    const uint64_t gen = host::generation();
    if (g_caches.generation != gen) {
        g_caches = caches();
        g_caches.generation = gen;
    }
    return g_caches;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string without_trailing_separators(std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

ustring text_of(const std::vector<char16_t>& buf) { return uwstring(buf.data()).to_ustring(); }

void build_tables(caches& c) {
    auto fs = std::make_shared<std::map<std::string, std::string>>();
    auto mp = std::make_shared<std::map<std::string, std::string>>();
    for (const host::volume& v : host::current()->volumes) {
        const std::string name = without_trailing_separators(v.guid_path());
        std::vector<std::string> paths;
        if (v.drive != 0) paths.push_back(std::string(1, v.drive) + ":");
        for (const std::string& m : v.mounts) paths.push_back(m);
        for (const std::string& p : paths) {
            const std::string key = lower(without_trailing_separators(p));
            (*fs)[key] = name;
            if (key.size() > 3) (*mp)[key] = name;
        }
    }
    c.fs_paths = fs;
    c.mount_points = mp;
}

std::shared_ptr<const std::map<std::string, std::string>> table_of(bool mount_points) {
    std::lock_guard<std::mutex> g(g_lock);
    caches& c = current_caches();
    if (c.fs_paths == nullptr) build_tables(c);
    return mount_points ? c.mount_points : c.fs_paths;
}

int kind_of(const std::string& fs) {
    if (fs == "NTFS") return VOLFS_NTFS;
    if (fs == "ReFS") return VOLFS_REFS;
    if (fs == "CSVFS") return VOLFS_CSVFS;
    return VOLFS_UNKNOWN;
}

std::shared_ptr<const VolumeInfo> read_volume(const ustring& root) {
    std::vector<char16_t> label(MAX_PATH + 1), fs(MAX_PATH + 1);
    auto info = std::make_shared<VolumeInfo>();
    const uwstring wroot = root.to_wide();
    DWORD serial = 0, maxlen = 0, flags = 0;
    if (!GetVolumeInformationW(wroot.c_str(), label.data(), MAX_PATH + 1, &serial, &maxlen, &flags, fs.data(), MAX_PATH + 1))
        return nullptr;
    info->root = root;
    info->label = text_of(label);
    info->serial = serial;
    info->fs_flags = flags;
    info->fs_name = text_of(fs);
    info->fs_kind = kind_of(info->fs_name.to_std_string());
    return info;
}

}  // namespace

bool getVolumeGuid(const ustring& path, ustring& volume_guid_path) {
    const std::string key = path.to_std_string();
    {
        std::lock_guard<std::mutex> g(g_lock);
        caches& c = current_caches();
        auto it = c.guid_of_path.find(key);
        if (it != c.guid_of_path.end()) {
            volume_guid_path = ustring(it->second);
            return true;
        }
    }
    std::vector<char16_t> root(32768), guid(MAX_PATH);
    const uwstring wpath = path.to_wide();
    if (!GetVolumePathNameW(wpath.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        const DWORD e = GetLastError();
        debug::trace(debug::current(), "getVolumeGuid GetVolumePathName(%s) failed - %s", path.c_str(), win_error_text(e));
        SetLastError(e);
        return false;
    }
    if (!GetVolumeNameForVolumeMountPointW(root.data(), guid.data(), static_cast<DWORD>(guid.size()))) {
        const DWORD e = GetLastError();
        debug::trace(debug::current(), "getVolumeGuid GetVolumeNameForVolumeMountPoint(%s) failed - %s",
                     text_of(root).c_str(), win_error_text(e));
        SetLastError(e);
        return false;
    }
    volume_guid_path = text_of(guid);
    std::lock_guard<std::mutex> g(g_lock);
    current_caches().guid_of_path[key] = volume_guid_path.to_std_string();
    return true;
}

std::shared_ptr<const VolumeInfo> VolumeInfo::getVolInfo(const ustring& path, int flag) {
    (void)flag;
    std::vector<char16_t> root(32768);
    const uwstring wpath = path.to_wide();
    if (!GetVolumePathNameW(wpath.c_str(), root.data(), static_cast<DWORD>(root.size()))) return nullptr;
    const ustring r = text_of(root);
    const std::string key = lower(r.to_std_string());
    {
        std::lock_guard<std::mutex> g(g_lock);
        caches& c = current_caches();
        auto it = c.info_of_root.find(key);
        if (it != c.info_of_root.end()) return it->second;
    }
    std::shared_ptr<const VolumeInfo> info = read_volume(r);
    if (info == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    current_caches().info_of_root[key] = info;
    return info;
}

ustring VolumeInfo::fstype_of(const ustring& element) {
    const std::string e = element.to_std_string();
    {
        std::lock_guard<std::mutex> g(g_lock);
        caches& c = current_caches();
        auto it = c.fs_of_element.find(e);
        if (it != c.fs_of_element.end()) return ustring(it->second);
    }
    std::string root = e;
    if (root.compare(0, 7, "Volume{") == 0) root = "\\\\?\\" + root;
    if (root.empty() || root.back() != '\\') root += '\\';
    std::shared_ptr<const VolumeInfo> info = read_volume(ustring(root));
    const std::string fs = info != nullptr ? info->fs_name.to_std_string() : std::string();
    std::lock_guard<std::mutex> g(g_lock);
    current_caches().fs_of_element[e] = fs;
    return ustring(fs);
}

std::map<std::string, std::string> volume_path_names(bool mount_folders_only) { return *table_of(mount_folders_only); }
