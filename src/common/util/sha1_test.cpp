#include "util/sha1.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "strings/ustring.h"
#include "testing/log_capture.h"

namespace {

std::string hex(const hashcode& h) {
    char buf[41];
    h.image(buf);
    return buf;
}

std::string sha1_of(const std::string& s) {
    hashcode h;
    return hex(lowhash::hash_buffer(h, s.data(), s.size()));
}

TEST(Lowhash, PublishedVectors) {
    struct Case {
        std::string in;
        const char* want;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha1_of(c.in), c.want) << c.in.size();
}

TEST(Lowhash, IncrementalEqualsOneShot) {
    std::string data(100000, '\0');
    std::mt19937 rng(1);
    for (char& c : data) c = static_cast<char>(rng());
    hashcode whole;
    lowhash::hash_buffer(whole, data.data(), data.size());

    lowhash lh;
    size_t pos = 0;
    for (size_t step : {0u, 1u, 63u, 64u, 65u, 4096u}) {
        lh.update(data.data() + pos, step);
        pos += step;
    }
    lh.update(data.data() + pos, data.size() - pos);
    hashcode parts;
    EXPECT_EQ(lh.final(parts), whole);

    // After final the hasher starts over.
    lh.update("abc", 3);
    EXPECT_EQ(hex(lh.final(parts)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Straight after final, with nothing added, it gives the hash of nothing.
    EXPECT_EQ(hex(lh.final(parts)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // A context handed on to the next hasher of this thread carries nothing over.
    { lowhash half; half.update("ab", 2); }
    lowhash next;
    next.update("abc", 3);
    EXPECT_EQ(hex(next.final(parts)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The cache key composition is a file format: check it byte for byte.
TEST(Lowhash, CacheKeyComposition) {
    const unsigned char head[14] = {0x04, 0x03, 0x02, 0x01,                          // a, little-endian
                                    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // b, little-endian
                                    0xC0, 0xD0};                                     // c, d
    unsigned char hb[20];
    for (int i = 0; i < 20; ++i) hb[i] = static_cast<unsigned char>(100 + i);
    const hashcode h = hashcode::from_bytes(hb);
    auto expect = [&](bool with_e, const std::string& name, bool with_h) {
        std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
        if (with_e) bytes += std::string("\x0d\x0c\x0b\x0a", 4);
        bytes += name;
        if (with_h) bytes.append(reinterpret_cast<const char*>(hb), 20);
        return sha1_of(bytes);
    };
    struct Case {
        uint32_t e;
        const char* name;
        bool hash;
        std::string want;
    };
    const Case cases[] = {
        {0, "", false, expect(false, "", false)},  // only the first 14 bytes
        {0, "File.TXT", false, expect(false, "file.txt", false)},
        {0x0a0b0c0d, "file.txt", false, expect(true, "file.txt", false)},
        {0x0a0b0c0d, "FILE.txt", true, expect(true, "file.txt", true)},
        {0, "", true, expect(false, "", true)},
    };
    for (const Case& c : cases) {
        hashcode out;
        lowhash::hash_cachekey(out, ustring(c.name), 0x01020304, 0x0102030405060708ull, 0xC0, 0xD0, c.e,
                               c.hash ? h : hashcode::null);
        EXPECT_EQ(hex(out), c.want) << c.name << " " << c.e << " " << c.hash;
    }
}

TEST(Lowhash, PathKeyIsTheTextThenTheHashCode) {
    unsigned char hb[20];
    for (int i = 0; i < 20; ++i) hb[i] = static_cast<unsigned char>(200 + i);
    const hashcode h = hashcode::from_bytes(hb);
    const std::string tail(reinterpret_cast<const char*>(hb), 20);
    for (const char* text : {"", "C:\\dir\\File.txt"}) {
        hashcode out;
        lowhash::hash_pathkey(out, h, ustring(text));
        EXPECT_EQ(hex(out), sha1_of(text + tail)) << text;  // no terminator, case kept
    }
    hashcode out;  // the null hash code still adds its 20 zero bytes
    lowhash::hash_pathkey(out, hashcode::null, ustring("a"));
    EXPECT_EQ(hex(out), sha1_of("a" + std::string(20, '\0')));
}

// Digests checked against tools our code did not write: python's hashlib and openssl dgst.
TEST(Lowhash, AgreesWithPythonAndOpenssl) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("lowhash_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(2);
    std::vector<std::pair<fs::path, std::string>> files;
    for (size_t n : {size_t{0}, size_t{55}, size_t{64}, size_t{65536 + 3}}) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        fs::path p = dir / ("f" + std::to_string(n));
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        files.emplace_back(p, sha1_of(data));
    }
    auto run = [](const std::string& cmd) {
        std::string out;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, f)) out += buf;
            pclose(f);
        }
        return out.substr(0, 40);
    };
    for (const auto& [p, ours] : files) {
        EXPECT_EQ(run("/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())\" " +
                      p.string()),
                  ours)
            << p;
        EXPECT_EQ(run("openssl dgst -sha1 -r " + p.string()), ours) << p;
    }
    fs::remove_all(dir);
}

TEST(Lowhash, ConcurrentFirstUse) {
    lowhash::reset();
    std::vector<std::future<std::string>> fs;
    for (int i = 0; i < 8; ++i) fs.push_back(std::async(std::launch::async, [] { return sha1_of("abc"); }));
    for (auto& f : fs) EXPECT_EQ(f.get(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A library context that has only the null provider: SHA-1 cannot be fetched from it.
class LowhashFailure : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = OSSL_LIB_CTX_new();
        ASSERT_NE(ctx_, nullptr);
        null_ = OSSL_PROVIDER_load(ctx_, "null");
        ASSERT_NE(null_, nullptr);
        lowhash::reset(ctx_);
    }
    void TearDown() override {
        lowhash::reset();
        OSSL_PROVIDER_unload(null_);
        OSSL_LIB_CTX_free(ctx_);
    }
    log_capture log_;

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* null_ = nullptr;
};

TEST_F(LowhashFailure, FailedComputationIsAnErrorNeverAResult) {
    hashcode out = hashcode::allones;
    EXPECT_THROW(lowhash::hash_buffer(out, "abc", 3), hash_error);
    EXPECT_EQ(out, hashcode::allones);  // nothing handed out
    EXPECT_THROW(lowhash::hash_buffer(out, "abc", 3), hash_error);
    EXPECT_THROW(lowhash lh, hash_error);
    EXPECT_EQ(out, hashcode::allones);
    // The failed fetch is reported once and not retried.
    EXPECT_EQ(log_.count("Unable to fetch the SHA-1 digest"), 1);
    try {
        lowhash::hash_buffer(out, "", 0);
        FAIL();
    } catch (const uexception& e) {
        EXPECT_FALSE(e.message().empty());
    }

    lowhash::reset();  // back to the default library context
    EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
