#include "util/regions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/fileref.h"
#include "logs/output.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/formats.txt");

// The user-message channel of the test, its messages kept.
class Regions : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = new output("test", false);
        out_->set_console(false);
        out_->set_callback(&Regions::sink, this);
        prev_ = output::set_current(out_);
    }
    void TearDown() override {
        output::set_current(prev_);
        delete out_;
    }
    static void sink(void* user, int cls, int, bool, const char* line) {
        if (cls == output::ERROR) static_cast<Regions*>(user)->errors.emplace_back(line);
    }
    std::vector<std::string> errors;
    output* out_ = nullptr;
    output* prev_ = nullptr;
};

TEST_F(Regions, FlattenMatchesTheFormatAndInflatesBack) {
    const std::pair<const char*, endoffsets_t> cases[] = {
        {"regions_empty", {}},
        {"regions_two", {{1, 4096}, {0, 4608}}},
        {"regions_three", {{7, -1}, {255, 0x7FFFFFFFFFFFFFFF}, {0, 0x0102030405060708}}},
    };
    for (const auto& [name, list] : cases) {
        SCOPED_TRACE(name);
        const fileref f = data_regions::flatten(list);
        EXPECT_EQ(hex_of(f), golden.at(name));
        endoffsets_t back{{9, 9}};
        EXPECT_TRUE(data_regions::inflate(file_of_hex(golden.at(name)), back));
        EXPECT_EQ(back, list);
    }
    EXPECT_EQ(data_regions::image({{1, 4096}, {0, 4608}}), " 1:4096 0:4608");
    EXPECT_EQ(data_regions::image({}), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(Regions, BadBuffersAreRefusedAndTheListKept) {
    const std::pair<std::string, const char*> cases[] = {
        {"010000", "data_regions::inflate called with insufficient data"},
        {"ffffffff", "data_regions::inflate called with data indicating a negative count"},
        {"02000000" "01" "0010000000000000", "data_regions::inflate called with wrong sized data buffer"},
        {"01000000" "01" "0010000000000000" "00", "data_regions::inflate called with wrong sized data buffer"},
        // A count that would need 18 GiB, in a 13-byte buffer.
        {"ffffff7f" "01" "0010000000000000", "data_regions::inflate called with wrong sized data buffer"},
    };
    for (const auto& [hex, message] : cases) {
        SCOPED_TRACE(hex);
        errors.clear();
        endoffsets_t list{{3, 33}};
        EXPECT_FALSE(data_regions::inflate(file_of_hex(hex), list));
        EXPECT_EQ(list, (endoffsets_t{{3, 33}}));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(message), std::string::npos) << errors[0];
    }
    endoffsets_t list;
    EXPECT_FALSE(data_regions::inflate(fileref(), list));
}

// The checked-in data is what the script, written from the format, writes today.
TEST(GoldenData, FormatsFileIsTheScriptsOutput) {
    expect_script_output(__FILE__, "golden/formats.py", "golden/formats.txt");
}

}  // namespace
