#include "paths/volmappings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/test_host.h"

namespace {

std::string text(const upath& p) { return p.getstring("\\", false).to_std_string(); }

class VolumeMappings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.write("vols/c/dir/file", "c");
        h.write("vols/e/sub/file", "e");
        volume_mappings::clear();
    }
    void TearDown() override {
        volume_mappings::clear();
        volume_mappings::SetNeedToCheckForReparsePoints(true);
    }
    // The translated text, or "-" + the text when nothing was translated.
    static std::string translated(const char* path) {
        upath out;
        bool done = volume_mappings::translate_path(upath(path), out);
        return (done ? "" : "-") + text(out);
    }
    test_host h;
};

TEST_F(VolumeMappings, TranslatesBelowTheMountPath) {
    EXPECT_EQ(translated("C:\\dir\\file"), "-C:\\dir\\file");  // empty table
    volume_mappings::add_volume_mapping(upath("C:\\"), upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1"));
    EXPECT_EQ(translated("C:\\dir\\file"), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\dir\\file");
    EXPECT_EQ(translated("C:\\dir\\"), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\dir\\");
    EXPECT_EQ(translated("D:\\x"), "-D:\\x");

    // A folder mounted inside: with the reparse check off, the lookup walks up to C:\ .
    volume_mappings::SetNeedToCheckForReparsePoints(false);
    EXPECT_EQ(translated("C:\\mnt\\e\\sub\\file"), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\mnt\\e\\sub\\file");
    // With it on, the path is looked up under its own volume, which has no pair.
    volume_mappings::SetNeedToCheckForReparsePoints(true);
    EXPECT_EQ(translated("C:\\mnt\\e\\sub\\file")[0], '-');
}

TEST_F(VolumeMappings, ListTextsAndKeys) {
    volume_mappings::set_volume_mappings(stringlist(std::vector<ustring>{
        "C:=GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", "no-equals", "a=b=c", "=x"}));
    ASSERT_EQ(volume_mappings::size(), 1u);
    upath r;
    ASSERT_TRUE(volume_mappings::lookup(upath("c:\\"), r));
    EXPECT_EQ(text(r), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1");
    EXPECT_FALSE(volume_mappings::lookup(upath("C:"), r));
    EXPECT_TRUE(r.isempty());
    volume_mappings::add_volume_mapping(upath("c:\\"), upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2"));
    ASSERT_EQ(volume_mappings::size(), 1u);
    volume_mappings::add_volume_mapping(upath(""), upath("D:\\"));
    EXPECT_EQ(volume_mappings::size(), 1u);
}

// Readers translating while a writer fills and clears the table see it empty or whole.
TEST_F(VolumeMappings, FillingAndClearingNeverShowAHalfBuiltTable) {
    volume_mappings::SetNeedToCheckForReparsePoints(false);
    upath_map pairs;
    for (int i = 1; i < 100; ++i)
        pairs[upath(ustring("C:\\v" + std::to_string(i) + "\\"))] =
            upath(ustring("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_string(i)));
    pairs[upath("C:\\")] = upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy100");
    ASSERT_EQ(pairs.size(), 100u);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const size_t n = volume_mappings::snapshot()->size();
                if (n != 0 && n != 100) ++bad;
                upath out;
                if (volume_mappings::translate_path(upath("C:\\dir\\file"), out) &&
                    text(out) != "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy100\\dir\\file")
                    ++bad;
            }
        });
    for (int round = 0; round < 200; ++round) {
        volume_mappings::add_all(pairs);
        volume_mappings::clear();
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
