// The Windows release the process runs on, as the simulated host describes it.
//
// win_os_version_info::instance() is made on first use from the host description's <os> element
// (the built-in default host is Windows Server 2019). Its release code orders Windows releases:
// 1 Win32s ... 6 Windows Me, 7 Windows NT 3.51 (7 and up: the NT family), 16 Windows Vista,
// 17 Windows Server 2008, 18 Windows 7, 23 Windows Server 2012 R2, 24 Windows 10, 25 Windows
// Server 2016 and later.
//
// Threads: any; the record does not change once made (tests may rebuild it with reset()).
#pragma once

#include <cstdint>
#include <string>

class win_os_version_info {
public:
    static const win_os_version_info& instance();
    // Whether instance() has made the record yet (callers that must not create it ask first).
    static bool exists();
    // Forgets the record; the next instance() reads the host in force again (tests).
    static void reset();

    int release() const { return release_; }
    bool is_nt() const { return release_ >= 7; }
    bool is_server() const { return server_; }
    uint32_t major() const { return major_; }
    uint32_t minor() const { return minor_; }
    uint32_t build() const { return build_; }
    const std::string& name() const { return name_; }

private:
    win_os_version_info() = default;
    int release_ = 0;
    bool server_ = false;
    uint32_t major_ = 0, minor_ = 0, build_ = 0;
    std::string name_;
};

// The platform kind the security calls take: 1 for the NT family, 2 for older platforms.
int get_os_platform_kind();
