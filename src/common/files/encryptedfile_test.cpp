#include "files/encryptedfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/winfile.h"
#include "testing/log_capture.h"
#include "testing/test_host.h"

namespace {

struct RawTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(h.ok()) << h.error(); }
    void TearDown() override { encryptedfile::raw_api_available = true; }
    std::string disk(const std::string& rel) const { return h.drive_c(rel); }
    std::string slurp(const std::string& rel) const { return h.read("vols/c/" + rel); }
    void put(const std::string& rel, const std::string& text) const { h.write("vols/c/" + rel, text); }
    static std::string image(const std::string& data) {
        std::string s("QVEFSRAW");
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(static_cast<uint64_t>(data.size()) >> (8 * i)));
        return s + data;
    }
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 1);
        return s;
    }
    test_host h;
    log_capture log;
};

TEST_F(RawTest, ExportsTheRawImageAndImportsItBack) {
    const std::string data = pattern(200000);
    put("enc", data);
    std::string got;
    {
        encryptedfile e;
        ASSERT_EQ(e.openfile("C:\\enc", false), 0u);
        std::vector<char> buf(10007);
        uint64_t n = 0;
        while (e.readchunk(buf.data(), &n, buf.size())) got.append(buf.data(), n);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(e.closefile(), 0u);
    }
    ASSERT_EQ(got, image(data));
    {
        encryptedfile e;
        ASSERT_EQ(e.openfile("C:\\restored", true), 0u);
        EXPECT_TRUE(e.writechunk("", 0));
        for (size_t at = 0; at < got.size(); at += 7000)
            ASSERT_TRUE(e.writechunk(got.data() + at, std::min<size_t>(7000, got.size() - at)));
        EXPECT_EQ(e.closefile(), 0u);
    }
    EXPECT_EQ(slurp("restored"), data);
}

TEST_F(RawTest, CloseAlwaysCompletes) {
    put("big", pattern(1 << 20));
    {  // stopped early while the pump waits for room: the transfer reports the stop
        encryptedfile e;
        ASSERT_EQ(e.openfile("C:\\big", false), 0u);
        std::vector<char> buf(100);
        uint64_t n = 0;
        ASSERT_TRUE(e.readchunk(buf.data(), &n, buf.size()));
        EXPECT_NE(e.closefile(), 0u);
    }
    put("small", "abc");
    {  // the data ended exactly at the end of a read and nobody takes again
        encryptedfile e;
        ASSERT_EQ(e.openfile("C:\\small", false), 0u);
        std::vector<char> buf(19);
        uint64_t n = 0;
        ASSERT_TRUE(e.readchunk(buf.data(), &n, buf.size()));
        EXPECT_EQ(n, 19u);
        EXPECT_EQ(e.closefile(), 0u);
    }
    {  // an import given a damaged image fails at the close
        encryptedfile e;
        ASSERT_EQ(e.openfile("C:\\bad", true), 0u);
        EXPECT_TRUE(e.writechunk("NOTANIMAGE-16byt", 16));
        EXPECT_EQ(e.closefile(), ERROR_INVALID_DATA);
    }
}

TEST_F(RawTest, UnavailableInterfaceIsAnError) {
    encryptedfile::raw_api_available = false;
    put("enc", "x");
    encryptedfile e;
    EXPECT_EQ(e.openfile("C:\\enc", false), ERROR_PROC_NOT_FOUND);
    char buf[4];
    uint64_t n = 5;
    EXPECT_FALSE(e.readchunk(buf, &n, sizeof buf));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(e.writechunk("x", 1));
    EXPECT_EQ(log.count("Error while trying to read encrypted file data"), 1);
    EXPECT_EQ(log.count("Error while trying to write encrypted file data"), 1);
    EXPECT_EQ(e.closefile(), 0u);
    encryptedfile::raw_api_available = true;
    EXPECT_EQ(e.openfile("C:\\missing", false), ERROR_FILE_NOT_FOUND);
}

}  // namespace
