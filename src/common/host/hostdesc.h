// The description of the simulated Windows host: its name, Windows release, volumes and shares.
//
// A simulated host is a folder: "host.xml" (read once, never written by the system) and "state/"
// (what changes while programs run; see statefile.h). docs/host.md gives the format. The folder
// comes from the environment variable QV_HOST or from use_folder() (a program flag or a test);
// without one the built-in default describes this machine as a single-volume Windows Server host
// whose C: is the directory in QV_DRIVE_C ("/" when unset).
//
// A description is immutable once made; current() hands out a shared snapshot, so a caller keeps a
// consistent view while another thread installs a new one. Texts are UTF-8; Windows paths use "\".
//
// Threads: any thread may call current(); the setters are for start-up and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// File-system flags of GetVolumeInformationW (the ones the system reads or the defaults carry).
constexpr uint32_t FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr uint32_t FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr uint32_t FILE_UNICODE_ON_DISK = 0x00000004;
constexpr uint32_t FILE_PERSISTENT_ACLS = 0x00000008;
constexpr uint32_t FILE_FILE_COMPRESSION = 0x00000010;
constexpr uint32_t FILE_SUPPORTS_SPARSE_FILES = 0x00000040;
constexpr uint32_t FILE_SUPPORTS_REPARSE_POINTS = 0x00000080;
constexpr uint32_t FILE_SUPPORTS_OBJECT_IDS = 0x00010000;
constexpr uint32_t FILE_SUPPORTS_ENCRYPTION = 0x00020000;
constexpr uint32_t FILE_NAMED_STREAMS = 0x00040000;
constexpr uint32_t FILE_SUPPORTS_HARD_LINKS = 0x00400000;

// Drive types of GetDriveTypeW.
enum drive_type : uint32_t {
    drive_unknown = 0,
    drive_no_root_dir = 1,
    drive_removable = 2,
    drive_fixed = 3,
    drive_remote = 4,
    drive_cdrom = 5,
    drive_ramdisk = 6,
};

struct volume {
    std::string guid;                 // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower-case
    char drive = 0;                   // 'C' .. 'Z' (upper case), 0 when the volume has no letter
    std::vector<std::string> mounts;  // mount folders, "C:\mnt\data" (no trailing "\")
    std::string dir;                  // absolute backing directory, no trailing "/" ("" for "/")
    std::string fs = "NTFS";          // "NTFS", "ReFS" or "CSVFS"
    uint32_t fs_flags = 0;
    uint32_t type = drive_fixed;
    std::string label;
    uint32_t serial = 0;
    uint64_t size = 0;
    uint64_t free = 0;
    unsigned device = 0;  // N of \Device\HarddiskVolumeN

    // "\\?\Volume{...}\"
    std::string guid_path() const { return "\\\\?\\Volume" + guid + "\\"; }
};

// A UNC share \\server\name. `path` is a Windows path on one of this host's volumes (the share
// reaches that tree); a share of another machine has its own backing directory `dir` instead.
struct share {
    std::string server;  // upper case
    std::string name;
    std::string path;
    std::string dir;
};

// An account of the host. A logon names it by name (and domain: the host's name when it has
// none) and must give its password; an account without a password cannot log on.
struct account {
    std::string name;
    std::string domain;  // upper case
    std::string password;
    bool has_password = false;
};

// A scripted failure: the seam call named by `point` fails with the Windows error `code`, the
// first `times` times it is reached in this host folder (0: every time). Counts are shared by
// every process of the host (state/faults).
struct fault {
    std::string point;
    uint32_t code = 0;
    uint32_t times = 0;
};

struct os_release {
    std::string name = "Windows Server 2019 Datacenter";
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 17763;
    bool server = true;
    int code = 25;  // the release code of the version record (7 and up: NT family)
};

class description {
public:
    std::string folder;  // the host folder, "" for the built-in default
    std::string name;    // computer name, upper case
    os_release os;
    std::vector<volume> volumes;
    std::vector<share> shares;
    std::vector<account> accounts;
    std::string process_account = "SYSTEM";  // the account of a process started without one
    std::vector<fault> faults;
    std::string xml;  // the text of host.xml, for the sections later parts of the seam read

    // The volume with this drive letter (either case), this GUID ("{...}", either case) or this
    // device number; null when there is none.
    const volume* by_letter(char letter) const;
    const volume* by_guid(const std::string& guid) const;
    const volume* by_device(unsigned n) const;
    // The share \\server\name (both compared without case); null when there is none.
    const share* find_share(const std::string& server, const std::string& name) const;
    // The account of this name (without case); its domain must be the account's when given ("",
    // "." and the host's own name stand for the host). Null when there is none.
    const account* find_account(const std::string& name, const std::string& domain) const;
    // Whether `server` names this host ("." "localhost", "127.0.0.1" or its name, without case).
    bool is_local_server(const std::string& server) const;
};

// Default file-system flags of a file-system name ("NTFS", "ReFS", "CSVFS").
uint32_t default_fs_flags(const std::string& fs);
// The release code of a Windows release (NT 3.51 is 7, Windows Server 2008 is 17, Windows 10 is
// 24, Windows Server 2016 and later 25).
int release_code(uint32_t major, uint32_t minor, bool server);

// Reads <folder>/host.xml. Null with a one-line reason in `error` when the file cannot be read or
// is malformed (a wrong element never becomes a guessed default).
std::shared_ptr<const description> load(const std::string& folder, std::string& error);
// Parses the text of a host.xml whose relative backing directories lie below `folder`.
std::shared_ptr<const description> parse(const std::string& text, const std::string& folder, std::string& error);
// The built-in default: one NTFS volume C: over `drive_c_dir` ("" or "/" for the root).
std::shared_ptr<const description> builtin(const std::string& drive_c_dir);

// The host in force. On first use it is read from QV_HOST, else built from QV_DRIVE_C. A host
// folder that cannot be read leaves a host without volumes (every path then fails) and the reason
// in load_error(), written once to standard error.
std::shared_ptr<const description> current();
std::string load_error();
// Installs a host (null: back to the environment's choice on the next current()).
void set_current(std::shared_ptr<const description> d);
// Reads the host folder and installs it; false with the reason when it cannot be read.
bool use_folder(const std::string& folder, std::string* error = nullptr);
// A counter that changes whenever another host is installed (for caches made from a host).
uint64_t generation();

}  // namespace host
