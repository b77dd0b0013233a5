// Volume services of the Windows platform layer: the volume GUID path of a path, the cached
// description of the volume that holds a path, and the path names of the host's volumes.
//
// Caches are dropped whenever another host description is installed (host::generation), so a
// test that builds a new host never sees the old one's answers. Threads: any.
#pragma once

#include <map>
#include <memory>

#include "platform/wintypes.h"
#include "strings/ustring.h"

// File-system kinds of VolumeInfo.
enum volume_fs_kind : int { VOLFS_UNKNOWN = 0, VOLFS_NTFS = 2, VOLFS_REFS = 3, VOLFS_CSVFS = 4 };

class VolumeInfo {
public:
    ustring root;       // the volume root the path lies under ("C:\", "C:\mnt\data\")
    ustring label;
    DWORD serial = 0;
    DWORD fs_flags = 0;  // FILE_NAMED_STREAMS is 0x40000
    ustring fs_name;     // "NTFS", "ReFS", "CSVFS"
    int fs_kind = VOLFS_UNKNOWN;

    // The cached description of the volume that holds `path` (GetVolumePathNameW, then
    // GetVolumeInformationW on that root); null with the last error when either call fails.
    // `flag` is reserved (0).
    static std::shared_ptr<const VolumeInfo> getVolInfo(const ustring& path, int flag = 0);
    // The file-system name of the volume a path element names ("C:", "C:\", "Volume{...}",
    // "\\?\Volume{...}\"), cached per element text; "" when it names no volume.
    static ustring fstype_of(const ustring& element);
};

// The "\\?\Volume{GUID}\" path of the volume that holds `path` (GetVolumePathNameW, then
// GetVolumeNameForVolumeMountPointW), through a cache; false with the last error (and a trace
// naming the failed call) when either call fails.
bool getVolumeGuid(const ustring& path, ustring& volume_guid_path);

// The path names of the host's local volumes, as the volume code fills the process-wide
// translation tables "win_fs_path_map" and "win_mount_points_mapping" with them: each drive
// ("c:") and mount folder ("c:\mnt\data"), lower case without trailing "\", to the volume's name
// path ("\\?\Volume{...}", no trailing "\"). With mount_folders_only, the names longer than 3
// characters (the pairs of win_mount_points_mapping). Made again whenever another host is in force.
std::map<std::string, std::string> volume_path_names(bool mount_folders_only);
