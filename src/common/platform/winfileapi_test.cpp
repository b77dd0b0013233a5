#include "platform/winfileapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_host.h"

namespace {

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string n(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) out += static_cast<char>(*s);
    return out;
}

class WinFileApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.mkdirs("vols/c/dir");
        h.write("vols/c/dir/file.txt", "x");
        h.symlink("dir", "vols/c/dirlink");
        h.symlink("dir/file.txt", "vols/c/filelink");
    }
    test_host h;
};

TEST_F(WinFileApi, FullPathNameBufferRules) {
    host::set_current_directory("C:\\dir");
    const std::u16string in = w("sub\\..\\file.txt");
    EXPECT_EQ(GetFullPathNameW(in.c_str(), 0, nullptr, nullptr), 16u);  // "C:\dir\file.txt" + terminator
    std::vector<char16_t> small(15, u'#');
    EXPECT_EQ(GetFullPathNameW(in.c_str(), 15, small.data(), nullptr), 16u);
    EXPECT_EQ(small[0], u'#');
    std::vector<char16_t> buf(16);
    LPWSTR part = nullptr;
    EXPECT_EQ(GetFullPathNameW(in.c_str(), 16, buf.data(), &part), 15u);
    EXPECT_EQ(n(buf.data()), "C:\\dir\\file.txt");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(n(part), "file.txt");
    const std::u16string dir = w("C:\\dir\\");
    EXPECT_EQ(GetFullPathNameW(dir.c_str(), 16, buf.data(), &part), 7u);
    EXPECT_EQ(part, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameW(u"", 16, buf.data(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(WinFileApi, AttributesAndTheirErrors) {
    struct {
        const char* path;
        DWORD attrs;
        DWORD error;
    } cases[] = {
        {"C:\\dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"c:\\DIR\\FILE.TXT", FILE_ATTRIBUTE_NORMAL, 0},
        {"C:\\dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"C:\\filelink", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"C:\\dirlink\\file.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {"C:\\mnt\\e", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\dir\\missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"Q:\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\a?b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"\\\\?\\C:\\dir\\..\\dir", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"\\\\nohost\\share\\x", INVALID_FILE_ATTRIBUTES, ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(w(c.path).c_str()), c.attrs) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.path;
        }
    }
}

TEST_F(WinFileApi, VolumeNamesAndInformation) {
    struct {
        const char* path;
        const char* volume_path;
        const char* guid;  // of that root, "" when it has none
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\", "{11111111-1111-1111-1111-111111111111}"},
        {"c:\\mnt\\e\\deep\\x", "c:\\mnt\\e\\", "{33333333-3333-3333-3333-333333333333}"},
        {"D:\\", "D:\\", "{22222222-2222-2222-2222-222222222222}"},
        {"C:\\ClusterStorage\\Volume1\\vm", "C:\\ClusterStorage\\Volume1\\", "{44444444-4444-4444-4444-444444444444}"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\",
         "{22222222-2222-2222-2222-222222222222}"},
        {"\\\\hv1\\backup\\x\\y", "\\\\hv1\\backup\\", ""},
    };
    std::vector<char16_t> buf(MAX_PATH);
    for (const auto& c : cases) {
        ASSERT_TRUE(GetVolumePathNameW(w(c.path).c_str(), buf.data(), MAX_PATH)) << c.path;
        EXPECT_EQ(n(buf.data()), c.volume_path) << c.path;
        std::vector<char16_t> guid(MAX_PATH);
        BOOL ok = GetVolumeNameForVolumeMountPointW(buf.data(), guid.data(), MAX_PATH);
        if (*c.guid != 0) {
            ASSERT_TRUE(ok) << c.volume_path;
            EXPECT_EQ(n(guid.data()), std::string("\\\\?\\Volume") + c.guid + "\\");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    EXPECT_FALSE(GetVolumePathNameW(u"C:\\dir", buf.data(), 3));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:", buf.data(), MAX_PATH));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:\\dir\\", buf.data(), MAX_PATH));
    EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"Q:\\", buf.data(), MAX_PATH));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    std::vector<char16_t> label(MAX_PATH), fs(MAX_PATH);
    DWORD serial = 0, maxlen = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label.data(), MAX_PATH, &serial, &maxlen, &flags, fs.data(), MAX_PATH));
    EXPECT_EQ(n(label.data()), "System");
    EXPECT_EQ(n(fs.data()), "NTFS");
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_EQ(maxlen, 255u);
    EXPECT_NE(flags & 0x40000u, 0u);  // named streams
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\mnt\\e\\", label.data(), MAX_PATH, nullptr, nullptr, nullptr, fs.data(), MAX_PATH));
    EXPECT_EQ(n(label.data()), "Mounted");
    ASSERT_TRUE(GetVolumeInformationW(u"\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\", nullptr, 0, nullptr, nullptr,
                                      &flags, fs.data(), MAX_PATH));
    EXPECT_EQ(n(fs.data()), "ReFS");
    ASSERT_TRUE(GetVolumeInformationW(u"\\\\hv1\\backup\\", nullptr, 0, nullptr, nullptr, nullptr, fs.data(), MAX_PATH));
    EXPECT_EQ(n(fs.data()), "ReFS");
    host::set_current_directory("C:\\mnt\\e\\sub");
    ASSERT_TRUE(GetVolumeInformationW(nullptr, label.data(), MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(n(label.data()), "Mounted");

    struct {
        const char16_t* root;
        DWORD error;
    } bad[] = {{u"C:", ERROR_INVALID_NAME}, {u"C:\\dir\\", ERROR_DIR_NOT_ROOT}, {u"Q:\\", ERROR_PATH_NOT_FOUND}};
    for (const auto& b : bad) {
        EXPECT_FALSE(GetVolumeInformationW(b.root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(GetLastError(), b.error) << n(b.root);
    }
    EXPECT_FALSE(GetVolumeInformationW(u"C:\\", label.data(), 6, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
}

TEST_F(WinFileApi, DriveTypes) {
    h.write("host.xml", test_host::standard_xml().replace(test_host::standard_xml().find("label=\"Data\""), 12,
                                                          "label=\"Data\" type=\"removable\""));
    ASSERT_TRUE(host::use_folder(h.folder()));
    struct {
        const char16_t* root;
        UINT type;
    } cases[] = {
        {u"C:\\", DRIVE_FIXED},         {u"d:\\", DRIVE_REMOVABLE},         {u"C:\\mnt\\e\\", DRIVE_FIXED},
        {u"\\\\hv1\\backup\\", DRIVE_REMOTE}, {u"\\\\FILER\\remote\\", DRIVE_REMOTE}, {u"C:", DRIVE_NO_ROOT_DIR},
        {u"C:\\dir\\", DRIVE_NO_ROOT_DIR}, {u"Q:\\", DRIVE_NO_ROOT_DIR},
    };
    SetLastError(77);
    for (const auto& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << n(c.root);
    EXPECT_EQ(GetLastError(), 77u);
    host::set_current_directory("D:\\x");
    EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_REMOVABLE);
}

TEST_F(WinFileApi, ReparseDataLayout) {
    // A relative symbolic link: tag, length, reserved; substitute at 0 (6 bytes), print at 8 (6
    // bytes); flags 1; "dir" NUL "dir" NUL.
    const std::vector<unsigned char> golden_link = {
        0x0C, 0x00, 0x00, 0xA0, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x08, 0x00, 0x06, 0x00,
        0x01, 0x00, 0x00, 0x00, 'd',  0,    'i',  0,    'r',  0,    0,    0,    'd',  0,    'i',  0,
        'r',  0,    0,    0,
    };
    std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    ASSERT_TRUE(QueryReparsePointW(u"C:\\dirlink", buf.data(), static_cast<DWORD>(buf.size()), &got));
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + got), golden_link);

    // A volume mount point: no flags word; "\??\Volume{...}\" then an empty print name.
    ASSERT_TRUE(QueryReparsePointW(u"C:\\mnt\\e", buf.data(), static_cast<DWORD>(buf.size()), &got));
    const std::string sub = "\\??\\Volume{33333333-3333-3333-3333-333333333333}\\";
    ASSERT_EQ(got, 16 + (sub.size() + 1) * 2 + 2);
    const unsigned char head[] = {0x03, 0x00, 0x00, 0xA0, static_cast<unsigned char>(got - 8), 0, 0, 0,
                                  0,    0,    static_cast<unsigned char>(sub.size() * 2), 0,
                                  static_cast<unsigned char>(sub.size() * 2 + 2), 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 16), std::vector<unsigned char>(head, head + 16));
    for (size_t i = 0; i < sub.size(); ++i) EXPECT_EQ(buf[16 + 2 * i], static_cast<unsigned char>(sub[i]));

    EXPECT_FALSE(QueryReparsePointW(u"C:\\dirlink", buf.data(), 20, &got));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(QueryReparsePointW(u"C:\\dir", buf.data(), static_cast<DWORD>(buf.size()), &got));
    EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
}

}  // namespace
