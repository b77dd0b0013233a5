// The process-wide path translation tables.
#include "paths/pathmaps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(path_translation, keys_fold_case_and_lookups_drop_trailing_separators) {
    path_translation_table t("test");
    EXPECT_TRUE(t.get(ustring("c:\\data")).empty());
    t.set(ustring("C:\\Data"), ustring("\\\\?\\Volume{v}"));
    EXPECT_STREQ(t.get(ustring("C:\\Data\\\\")).c_str(), "\\\\?\\Volume{v}");
    EXPECT_STREQ(t.get(ustring("c:\\data")).c_str(), "\\\\?\\Volume{v}");
    t.set(ustring("c:\\DATA"), ustring("other"));
    EXPECT_EQ(t.count(), 1);
    EXPECT_STREQ(t.get(ustring("C:\\data")).c_str(), "other");
    // A key stored with its trailing separator is stored as given.
    t.set(ustring("D:\\"), ustring("d"));
    EXPECT_TRUE(t.get(ustring("D:\\")).empty());
    t.clear();
    EXPECT_TRUE(t.get(ustring("c:\\data")).empty());
    EXPECT_TRUE(t.get(ustring("\\\\")).empty());
}

TEST(path_translation, the_two_tables_carry_their_names_and_take_concurrent_use) {
    EXPECT_STREQ(win_fs_path_map().name().c_str(), "win_fs_path_map");
    EXPECT_STREQ(win_mount_points_mapping().name().c_str(), "win_mount_points_mapping");
    path_translation_table& t = win_mount_points_mapping();
    std::vector<std::thread> ts;
    for (int w = 0; w < 4; ++w)
        ts.emplace_back([&t, w] {
            for (int i = 0; i < 500; ++i) {
                ustring k = ustring::format("C:\\mnt\\%d_%d", w, i);
                t.set(k, k);
                EXPECT_STREQ(t.get(k).c_str(), k.c_str());
            }
        });
    for (auto& x : ts) x.join();
    EXPECT_EQ(t.count(), 2000);
    t.clear();
}

}  // namespace
