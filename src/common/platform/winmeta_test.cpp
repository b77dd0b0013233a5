#include "platform/winmeta.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/metastore.h"
#include "platform/secdesc.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"
#include "testing/test_host.h"

namespace {

std::u16string w(const std::string& s) { return utfhelp::utf16_of(s); }

class WinMeta : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.mkdirs("vols/c/dir/sub");
        h.write("vols/c/dir/file.txt", "hello");
        h.write("vols/c/dir/Other.doc", "x");
    }
    HANDLE open(const std::string& name, DWORD access = GENERIC_READ, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
        return CreateFileW(w(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                           nullptr);
    }
    DWORD attrs(const std::string& name) { return GetFileAttributesW(w(name).c_str()); }
    // The stored record of a file of C:.
    void put_streams(const std::string& rel, std::vector<host::meta_stream> streams) {
        int fd = ::open(h.drive_c(rel).c_str(), O_PATH | O_CLOEXEC);
        host::meta_key k;
        ASSERT_EQ(host::metastore::key_of(fd, k), ERROR_SUCCESS);
        ::close(fd);
        ASSERT_EQ(host::metastore::update(h.path("vols/c"), k, [&](host::meta_record& r) {
                      r.streams = streams;
                      return true;
                  }),
                  ERROR_SUCCESS);
    }
    test_host h;
};

TEST_F(WinMeta, AttributesAreStoredBesideTheFileAndShareItsInode) {
    EXPECT_EQ(attrs("C:\\dir\\file.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attrs("C:\\dir"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesW(w("C:\\dir\\file.txt").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(SetFileAttributesW(w("C:\\dir").c_str(), FILE_ATTRIBUTE_SYSTEM));
    // Bits the file itself gives are not taken from the caller.
    EXPECT_EQ(attrs("C:\\dir\\file.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(attrs("C:\\dir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);

    // A read-only file is not opened for writing.
    EXPECT_EQ(open("C:\\dir\\file.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Renames and hard links keep the record; no store folder appears inside the volume.
    std::filesystem::rename(h.drive_c("dir/file.txt"), h.drive_c("dir/moved.txt"));
    ASSERT_EQ(::link(h.drive_c("dir/moved.txt").c_str(), h.drive_c("twin.txt").c_str()), 0);
    EXPECT_EQ(attrs("C:\\dir\\moved.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(attrs("C:\\twin.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(std::filesystem::exists(h.drive_c(".qvmeta")));

    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(w("C:\\twin.txt").c_str(), GetFileExInfoStandard, &d));
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(SetFileAttributesW(w("C:\\twin.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(attrs("C:\\dir\\moved.txt"), FILE_ATTRIBUTE_NORMAL);
    HANDLE f = open("C:\\twin.txt", GENERIC_WRITE, 0);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(f, &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_EQ(info.dwVolumeSerialNumber, 0x1234ABCDu);
    EXPECT_EQ(info.nFileSizeLow, 5u);
    CloseHandle(f);

    EXPECT_EQ(attrs("C:\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SetFileAttributesW(w("C:\\missing").c_str(), FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(WinMeta, CreationTimeIsTheBirthTimeUntilSetAndThenKept) {
    HANDLE f = open("C:\\dir\\file.txt", GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME c{}, a{}, m{};
    ASSERT_TRUE(GetFileTime(f, &c, &a, &m));
    const uint64_t born = (static_cast<uint64_t>(c.dwHighDateTime) << 32) | c.dwLowDateTime;
    EXPECT_GT(born, platform::filetime_from_unix(1500000000));

    const FILETIME set{0x11111111u, 0x01C00000u};  // some day in 1998
    const FILETIME write{0x22222222u, 0x01D00000u};
    ASSERT_TRUE(SetFileTime(f, &set, nullptr, &write));
    ASSERT_TRUE(GetFileTime(f, &c, nullptr, &m));
    EXPECT_EQ(c.dwHighDateTime, set.dwHighDateTime);
    EXPECT_EQ(c.dwLowDateTime, set.dwLowDateTime);
    EXPECT_EQ(m.dwHighDateTime, write.dwHighDateTime);
    CloseHandle(f);

    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(w("C:\\dir\\file.txt").c_str(), GetFileExInfoStandard, &d));
    EXPECT_EQ(d.ftCreationTime.dwLowDateTime, set.dwLowDateTime);
    EXPECT_EQ(d.ftLastWriteTime.dwLowDateTime, write.dwLowDateTime);
}

TEST_F(WinMeta, SecurityDescriptorsAreKeptWholeAndByPart) {
    const std::u16string name = w("C:\\dir\\file.txt");
    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityW(name.c_str(), 0xF, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> buf(needed);
    ASSERT_TRUE(GetFileSecurityW(name.c_str(), 0xF, buf.data(), needed, &needed));
    EXPECT_EQ(std::string(buf.data(), needed), secdesc::default_descriptor());

    // Only the owner changes when only the owner is given.
    secdesc::parts p;
    p.owner = secdesc::sid_from_text("S-1-5-21-1-2-3-1001");
    const std::string owner_only = secdesc::build(p);
    ASSERT_TRUE(SetFileSecurityW(name.c_str(), OWNER_SECURITY_INFORMATION, owner_only.data()));
    ASSERT_TRUE(GetFileSecurityW(name.c_str(), 0xF, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    buf.assign(needed, 0);
    ASSERT_TRUE(GetFileSecurityW(name.c_str(), 0xF, buf.data(), needed, &needed));
    secdesc::parts got, def;
    ASSERT_TRUE(secdesc::parse(buf.data(), needed, got));
    ASSERT_TRUE(secdesc::parse(secdesc::default_descriptor(), def));
    EXPECT_EQ(got.owner, p.owner);
    EXPECT_EQ(got.group, def.group);
    EXPECT_EQ(got.dacl, def.dacl);

    // The same record through a handle; parts not asked for are absent.
    HANDLE f = open("C:\\dir\\file.txt");
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<char> ob(256);
    ASSERT_TRUE(GetKernelObjectSecurity(f, OWNER_SECURITY_INFORMATION, ob.data(), 256, &needed));
    secdesc::parts only;
    ASSERT_TRUE(secdesc::parse(ob.data(), needed, only));
    EXPECT_EQ(only.owner, p.owner);
    EXPECT_TRUE(only.group.empty());
    EXPECT_FALSE(only.has_dacl);
    CloseHandle(f);

    // Unsound descriptors are refused and change nothing.
    struct {
        const char* what;
        std::string bytes;
        DWORD info;
        DWORD error;
    } bad[] = {
        {"not self-relative", std::string("\x01\x00\x04\x00", 4) + std::string(16, '\0'), 4, ERROR_INVALID_SECURITY_DESCR},
        {"owner missing", secdesc::build(secdesc::parts()), OWNER_SECURITY_INFORMATION, ERROR_INVALID_OWNER},
        {"nothing asked", owner_only, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(SetFileSecurityW(name.c_str(), b.info, b.bytes.data())) << b.what;
        EXPECT_EQ(GetLastError(), b.error) << b.what;
    }
    std::string list_past = owner_only;
    list_past[2] = static_cast<char>(list_past[2] | SE_DACL_PRESENT);
    list_past[16] = 0x40;  // a discretionary list whose entries run past its own size
    list_past += std::string("\x02\x00\x10\x00\x01\x00\x00\x00\x00\x00\x40\x00", 12);
    EXPECT_FALSE(secdesc::parse(list_past, only));
    std::vector<char> after(needed + 64);
    ASSERT_TRUE(GetFileSecurityW(name.c_str(), OWNER_SECURITY_INFORMATION, after.data(), static_cast<DWORD>(after.size()), &needed));
    ASSERT_TRUE(secdesc::parse(after.data(), needed, only));
    EXPECT_EQ(only.owner, p.owner);
}

TEST_F(WinMeta, ShortNamesAreUniqueInTheirFolderAndListed) {
    HANDLE f = open("C:\\dir\\file.txt", GENERIC_WRITE, 0);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const struct {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"TOOLONGNAME.TXT", ERROR_INVALID_PARAMETER},
        {u"A.TOOL", ERROR_INVALID_PARAMETER},
        {u"A B.TXT", ERROR_INVALID_PARAMETER},
        {u"OTHER.DOC", ERROR_ALREADY_EXISTS},  // another entry's long name
        {u"fi~1.txt", ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetFileShortNameW(f, c.name) ? ERROR_SUCCESS : GetLastError(), c.error);
    }
    CloseHandle(f);
    HANDLE g = open("C:\\dir\\Other.doc", GENERIC_WRITE, 0);
    EXPECT_FALSE(SetFileShortNameW(g, u"FI~1.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(g);

    WIN32_FIND_DATAW d{};
    HANDLE find = FindFirstFileW(u"C:\\dir\\*", &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names;
    std::u16string alt_of_file;
    do {
        names.push_back(d.cFileName);
        if (names.back() == u"file.txt") alt_of_file = d.cAlternateFileName;
        if (names.back() == u"sub") {
            EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        }
    } while (FindNextFileW(find, &d));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], u".");
    EXPECT_EQ(names[1], u"..");
    EXPECT_EQ(alt_of_file, u"FI~1.TXT");

    // Patterns match the long or the short name, without regard to case.
    find = FindFirstFileW(u"C:\\dir\\FI~1.*", &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(d.cFileName), u"file.txt");
    EXPECT_FALSE(FindNextFileW(find, &d));
    FindClose(find);
    EXPECT_EQ(FindFirstFileW(u"C:\\dir\\*.none", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"C:\\nodir\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinMeta, StreamListingNamesTheDataStreamAndTheAlternateOnes) {
    put_streams("dir/file.txt", {{u"Zone.Identifier", "ZoneId=3"}, {u"two", ""}});
    WIN32_FIND_STREAM_DATA d{};
    HANDLE find = FindFirstStreamW(u"C:\\dir\\file.txt", FindStreamInfoStandard, &d, 0);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::pair<std::u16string, int64_t>> got;
    do got.emplace_back(d.cStreamName, d.StreamSize.QuadPart);
    while (FindNextStreamW(find, &d));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    FindClose(find);
    const std::vector<std::pair<std::u16string, int64_t>> want{
        {u"::$DATA", 5}, {u":Zone.Identifier:$DATA", 8}, {u":two:$DATA", 0}};
    EXPECT_EQ(got, want);
    // A folder without streams has none to list.
    EXPECT_EQ(FindFirstStreamW(u"C:\\dir", FindStreamInfoStandard, &d, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
}

// A mount-point (junction) reparse buffer for a target "\??\X".
std::string junction(const std::u16string& target) {
    const std::u16string sub = u"\\??\\" + target;
    std::string names;
    for (char16_t c : sub + u'\0' + target + u'\0') {
        names += static_cast<char>(c & 0xFF);
        names += static_cast<char>(c >> 8);
    }
    std::string b(16, '\0');
    auto put16 = [&](size_t at, size_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    b[0] = 0x03;
    b[3] = static_cast<char>(0xA0);
    put16(4, 8 + names.size());
    put16(8, 0);
    put16(10, sub.size() * 2);
    put16(12, sub.size() * 2 + 2);
    put16(14, target.size() * 2);
    return b + names;
}

TEST_F(WinMeta, ReparsePointsBecomeLinuxLinksWithTheirBufferKept) {
    h.mkdirs("vols/c/junction");
    HANDLE f = open("C:\\junction", GENERIC_WRITE | GENERIC_READ);
    ASSERT_EQ(f, INVALID_HANDLE_VALUE);  // a folder is not opened for writing
    f = CreateFileW(u"C:\\junction", 0x100 /* write attributes */, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::string buf = junction(u"C:\\dir\\sub");
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(f, FSCTL_SET_REPARSE_POINT, const_cast<char*>(buf.data()),
                                static_cast<DWORD>(buf.size()), nullptr, 0, &n, nullptr))
        << GetLastError();
    // A relative Linux link within the volume, read back as the buffer given.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(h.drive_c("junction"), ec).string(), "dir/sub");
    EXPECT_EQ(attrs("C:\\junction"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    std::vector<char> out(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    ASSERT_TRUE(DeviceIoControl(f, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), static_cast<DWORD>(out.size()), &n,
                                nullptr));
    EXPECT_EQ(std::string(out.data(), n), buf);
    // Too small a buffer gets the part that fits and ERROR_MORE_DATA.
    EXPECT_FALSE(DeviceIoControl(f, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 12, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(n, 12u);
    // The walk follows it.
    EXPECT_EQ(attrs("C:\\junction\\"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    WIN32_FILE_ATTRIBUTE_DATA d{};
    h.write("vols/c/dir/sub/inner", "abc");
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\junction\\inner", GetFileExInfoStandard, &d));
    EXPECT_EQ(d.nFileSizeLow, 3u);

    // Deleting it needs the same tag and leaves an empty folder.
    char wrong[8] = {0x0C, 0, 0, static_cast<char>(0xA0), 0, 0, 0, 0};
    EXPECT_FALSE(DeviceIoControl(f, FSCTL_DELETE_REPARSE_POINT, wrong, 8, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_IO_REPARSE_TAG_MISMATCH);
    char right[8] = {0x03, 0, 0, static_cast<char>(0xA0), 0, 0, 0, 0};
    ASSERT_TRUE(DeviceIoControl(f, FSCTL_DELETE_REPARSE_POINT, right, 8, nullptr, 0, &n, nullptr)) << GetLastError();
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(h.drive_c("junction"))));
    EXPECT_EQ(attrs("C:\\junction"), FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(f);
}

TEST_F(WinMeta, ReparseBuffersAreCheckedAndOtherTagsKeptInTheStore) {
    h.mkdirs("vols/c/full");
    h.write("vols/c/full/x", "1");
    HANDLE full = CreateFileW(u"C:\\full", 0x100, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    std::string buf = junction(u"C:\\dir");
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(full, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Lengths that disagree with the bytes given.
    std::string lying = buf;
    lying[4] = static_cast<char>(lying[4] + 2);
    EXPECT_FALSE(DeviceIoControl(full, FSCTL_SET_REPARSE_POINT, lying.data(), static_cast<DWORD>(lying.size()), nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REPARSE_DATA);
    std::string name_past = buf;
    name_past[10] = static_cast<char>(0x7E);  // substitute name longer than the buffer
    EXPECT_FALSE(DeviceIoControl(full, FSCTL_SET_REPARSE_POINT, name_past.data(), static_cast<DWORD>(name_past.size()), nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REPARSE_DATA);
    CloseHandle(full);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(h.drive_c("full"))));

    // A deduplicated file keeps its data and gains the reparse bit.
    HANDLE f = CreateFileW(u"C:\\dir\\file.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string dedup("\x13\x00\x00\x80\x04\x00\x00\x00" "abcd", 12);
    ASSERT_TRUE(DeviceIoControl(f, FSCTL_SET_REPARSE_POINT, dedup.data(), 12, nullptr, 0, &n, nullptr));
    EXPECT_EQ(attrs("C:\\dir\\file.txt"), FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(h.read("vols/c/dir/file.txt"), "hello");
    WIN32_FIND_DATAW d{};
    HANDLE find = FindFirstFileW(u"C:\\dir\\file.txt", &d);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwReserved0, IO_REPARSE_TAG_DEDUP);
    FindClose(find);
    CloseHandle(f);

    // An existing Linux link reads as a symbolic link through a handle on the link itself.
    h.symlink("dir/file.txt", "vols/c/flink");
    HANDLE l = CreateFileW(u"C:\\flink", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(l, INVALID_HANDLE_VALUE);
    std::vector<char> out(1024);
    ASSERT_TRUE(DeviceIoControl(l, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 1024, &n, nullptr));
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x0Cu);
    EXPECT_EQ(static_cast<unsigned char>(out[3]), 0xA0u);
    CloseHandle(l);
}

}  // namespace
