#include "paths/reparse.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/test_host.h"

namespace {

class ReparsePaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.write("vols/c/dir/sub/file", "x");
        h.write("vols/c/file", "x");
        h.symlink("dir", "vols/c/dirlink");
        h.symlink(h.path("vols/d/data"), "vols/c/to_d");
        h.write("vols/d/data/f", "d");
        h.write("vols/e/dir/file", "e");
        reparse_cache_reset_for_tests();
    }
    void TearDown() override {
        upath::setReparseCacheEnabled(false);
        upath::SetNeedToCheckForCrossVolReparsePoints(true);
        reparse_cache_reset_for_tests();
    }
    static std::string text(const upath& p) { return p.getstring("\\", false).to_std_string(); }
    test_host h;
};

TEST_F(ReparsePaths, DeepestReparsePoint) {
    struct {
        const char* path;
        bool found;
        int index;
    } cases[] = {
        {"C:\\dirlink\\sub\\file", true, 1},
        {"C:\\dirlink\\*", true, 1},
        {"C:\\dir\\sub\\file", false, -1},
        {"C:\\mnt\\e\\dir\\file", true, 2},
        {"C:\\to_d\\f", true, 1},
        {"C:\\missing\\x", false, -1},
        {"C:\\", false, -1},
        {"C:", false, -1},
    };
    for (const auto& c : cases) {
        int index = -1;
        EXPECT_EQ(hasReparsePoint(upath(c.path), index), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.path;
        }
    }
}

TEST_F(ReparsePaths, CacheAnswersAtMultiplesOfFourAndStopsGrowing) {
    upath::setReparseCacheEnabled(true);
    // C:\a\b\c\d has five elements: its four-element ancestor C:\a\b\c answers from the cache
    // (nothing of it exists on disk) and the path itself is not stored.
    ASSERT_TRUE(reparse_cache_insert(upath("C:\\a\\b\\c"), false, 2));
    int index = 0;
    EXPECT_TRUE(hasReparsePoint(upath("C:\\a\\b\\c\\d"), index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(reparse_cache_size(), 1);
    EXPECT_FALSE(reparse_cache_lookup(upath("C:\\a\\b"), index));  // three elements: never looked up

    // A walk that ends in a folder stores the answer for the whole path when it has 4 elements;
    // one that ends in a file stores nothing.
    h.mkdirs("vols/c/dir/sub/deeper");
    EXPECT_TRUE(hasReparsePoint(upath("C:\\dirlink\\sub\\deeper\\"), index));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(reparse_cache_lookup(upath("C:\\dirlink\\sub\\deeper"), index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(hasReparsePoint(upath("C:\\dir\\sub\\deeper"), index));
    ASSERT_TRUE(reparse_cache_lookup(upath("C:\\dir\\sub\\deeper"), index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(hasReparsePoint(upath("C:\\dir\\sub\\file"), index));
    EXPECT_FALSE(reparse_cache_lookup(upath("C:\\dir\\sub\\file"), index));

    for (int i = reparse_cache_size(); i < 101; ++i)
        EXPECT_TRUE(reparse_cache_insert(upath(ustring("C:\\n\\m\\" + std::to_string(i))), false, -1));
    EXPECT_EQ(reparse_cache_size(), 101);
    EXPECT_FALSE(reparse_cache_insert(upath("C:\\n\\m\\new"), false, 1));
    EXPECT_FALSE(reparse_cache_insert(upath("C:\\a\\b\\c"), false, 3));  // not even a known key
    ASSERT_TRUE(reparse_cache_lookup(upath("C:\\a\\b\\c"), index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(reparse_cache_size(), 101);
}

TEST_F(ReparsePaths, MountPaths) {
    struct {
        const char* path;
        const char* mount;
    } cases[] = {
        {"C:\\mnt\\e\\dir\\file", "C:\\mnt\\e\\"},
        {"C:\\dirlink\\sub\\file", "C:\\"},       // a link that stays on the drive's volume
        {"C:\\to_d\\f", "C:\\to_d\\"},             // a link to another volume
        {"C:\\dir\\sub\\file", "C:\\"},
        {"\\\\hv1\\backup\\x", "\\\\hv1\\backup\\"},
        {"\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\data\\f",
         "\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(getMountPath(upath(c.path))), c.mount) << c.path;

    upath::SetNeedToCheckForCrossVolReparsePoints(false);
    EXPECT_EQ(text(getMountPath(upath("C:\\mnt\\e\\dir\\file"))), "C:\\");
}

TEST_F(ReparsePaths, ReaderOverPathsAndItsTables) {
    upath target, second;
    DWORD attrs = 0;
    EXPECT_EQ(GetReparsePointInfo(upath("C:\\mnt\\e"), target, attrs, second, 0), REPARSE_USER_MOUNT_POINT);
    EXPECT_TRUE(target.isvolumeguidpath());
    EXPECT_TRUE(second.isempty());

    reparse_info_table infos;
    EXPECT_EQ(infos.find(upath("C:\\x")), nullptr);
    reparse_info& r = infos.find_or_insert(upath("C:\\x"));
    EXPECT_EQ(r.kind, REPARSE_UNKNOWN);
    r.kind = REPARSE_USER_SYMLINK_DIR;
    ASSERT_NE(infos.find(upath("c:\\X")), nullptr);  // keys compare without case
    EXPECT_EQ(infos.find(upath("c:\\X"))->kind, REPARSE_USER_SYMLINK_DIR);

    reparse_target_table targets;
    EXPECT_EQ(targets.find_or_insert(upath("C:\\y")).first, REPARSE_UNKNOWN);
    EXPECT_TRUE(targets.find_or_insert(upath("C:\\y")).second.isempty());
}

}  // namespace
