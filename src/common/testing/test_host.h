// Test helper: a simulated host folder in a temporary folder, installed as the host in force for
// the life of the object (then the environment's choice is put back).
//
// The standard host, HV1 (Windows Server 2019):
//   C:  {11111111-...} NTFS "System"  over vols/c  (device HarddiskVolume1)
//   D:  {22222222-...} ReFS "Data"    over vols/d  (HarddiskVolume2)
//   C:\mnt\e          {33333333-...} NTFS over vols/e (no letter)
//   C:\ClusterStorage\Volume1 {44444444-...} CSVFS over vols/csv
//   \\HV1\backup -> D:\backup; \\FILER\remote over remote/ (another machine's share)
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/hostdesc.h"
#include "host/hostfs.h"
#include "testing/temp_dir.h"

class test_host {
public:
    static constexpr const char* guid_c = "{11111111-1111-1111-1111-111111111111}";
    static constexpr const char* guid_d = "{22222222-2222-2222-2222-222222222222}";
    static constexpr const char* guid_e = "{33333333-3333-3333-3333-333333333333}";
    static constexpr const char* guid_csv = "{44444444-4444-4444-4444-444444444444}";

    static std::string standard_xml() {
        return R"(<host name="HV1">
  <os name="Windows Server 2019 Datacenter" major="10" minor="0" build="17763" type="server"/>
  <volumes>
    <volume guid="{11111111-1111-1111-1111-111111111111}" drive="C" dir="vols/c" label="System"
            serial="0x1234ABCD" size="1000000" free="400000"/>
    <volume guid="{22222222-2222-2222-2222-222222222222}" drive="D:" dir="vols/d" fs="ReFS" label="Data"/>
    <volume guid="{33333333-3333-3333-3333-333333333333}" dir="vols/e" label="Mounted">
      <mount path="C:\mnt\e"/>
    </volume>
    <volume guid="{44444444-4444-4444-4444-444444444444}" dir="vols/csv" fs="CSVFS" label="CSV">
      <mount path="C:\ClusterStorage\Volume1"/>
    </volume>
  </volumes>
  <shares>
    <share name="backup" path="D:\backup"/>
    <share name="remote" server="FILER" dir="remote"/>
  </shares>
  <accounts><account name="backup-operator"/></accounts>
</host>
)";
    }

    explicit test_host(const std::string& xml = standard_xml(),
                       std::initializer_list<const char*> dirs = {"vols/c", "vols/d", "vols/e", "vols/csv", "remote",
                                                                  "vols/c/mnt/e", "vols/d/backup"}) {
        for (const char* d : dirs) mkdirs(d);
        write("host.xml", xml);
        std::string error;
        ok_ = host::use_folder(dir_.path(), &error);
        error_ = error;
        host::set_current_directory("C:\\");
    }
    ~test_host() {
        host::set_current_directory("");
        host::set_current(nullptr);
    }
    test_host(const test_host&) = delete;
    test_host& operator=(const test_host&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return dir_.path(); }
    std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }

    void mkdirs(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
    void write(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << text;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The Linux path of a file of drive C: ("vols/c" below the host folder).
    std::string drive_c(const std::string& rel) const { return path("vols/c/" + rel); }
    // A symbolic link at rel (below the host folder) holding `target` as written.
    void symlink(const std::string& target, const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        ::symlink(target.c_str(), path(rel).c_str());
    }

private:
    temp_dir dir_;
    bool ok_ = false;
    std::string error_;
};
