#include "platform/winfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsync.h"
#include "testing/test_host.h"

namespace {

struct SparseTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(h.ok()) << h.error(); }
    std::string disk(const std::string& rel) const { return h.drive_c(rel); }
    test_host h;
};

std::vector<std::pair<int64_t, int64_t>> ranges(HANDLE f, int64_t from, int64_t len, DWORD room, DWORD* err) {
    FILE_ALLOCATED_RANGE_BUFFER q;
    q.FileOffset.QuadPart = from;
    q.Length.QuadPart = len;
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> out(room);
    DWORD got = 0;
    *err = DeviceIoControl(f, FSCTL_QUERY_ALLOCATED_RANGES, &q, sizeof q, out.data(),
                           static_cast<DWORD>(room * sizeof q), &got, nullptr)
               ? 0
               : GetLastError();
    std::vector<std::pair<int64_t, int64_t>> r;
    for (DWORD i = 0; i < got / sizeof q; ++i) r.emplace_back(out[i].FileOffset.QuadPart, out[i].Length.QuadPart);
    return r;
}

TEST_F(SparseTest, AllocatedRangesComeFromTheFilesHoles) {
    const int64_t mib = 1 << 20;
    {
        int fd = ::open(disk("sparse").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        std::vector<char> block(65536, 'x');
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 65536);
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 2 * mib), 65536);
        ASSERT_EQ(::ftruncate(fd, 4 * mib), 0);
        const bool holes = ::lseek(fd, 0, SEEK_HOLE) < 4 * mib;
        ::close(fd);
        if (!holes) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    HANDLE f = CreateFileW(u"C:\\sparse", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    DWORD err = 0;
    using R = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(ranges(f, 0, 4 * mib, 8, &err), (R{{0, 65536}, {2 * mib, 65536}}));
    EXPECT_EQ(err, 0u);
    // Clipped to the input range; one slot for two ranges: the first and ERROR_MORE_DATA.
    EXPECT_EQ(ranges(f, 4096, 2 * mib, 8, &err), (R{{4096, 65536 - 4096}, {2 * mib, 4096}}));
    EXPECT_EQ(ranges(f, 0, 4 * mib, 1, &err), (R{{0, 65536}}));
    EXPECT_EQ(err, ERROR_MORE_DATA);
    EXPECT_EQ(ranges(f, -1, 10, 8, &err), R{});
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    // Zeroing a range frees it and reads back as zeros; the size stays.
    FILE_ZERO_DATA_INFORMATION z;
    z.FileOffset.QuadPart = 2 * mib;
    z.BeyondFinalZero.QuadPart = 2 * mib + 65536;
    EXPECT_TRUE(DeviceIoControl(f, FSCTL_SET_ZERO_DATA, &z, sizeof z, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(ranges(f, 0, 4 * mib, 8, &err), (R{{0, 65536}}));
    EXPECT_EQ(GetFileSize(f, nullptr), static_cast<DWORD>(4 * mib));
    char c = 'q';
    OVERLAPPED at;
    at.Offset = static_cast<DWORD>(2 * mib + 10);
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(f, &c, 1, &n, &at));
    EXPECT_EQ(c, '\0');
    EXPECT_FALSE(DeviceIoControl(f, 0x12345, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(f);
}

}  // namespace
