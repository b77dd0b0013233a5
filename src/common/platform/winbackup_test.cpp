#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/metastore.h"
#include "platform/secdesc.h"
#include "platform/winfile.h"
#include "platform/winmeta.h"
#include "platform/winsync.h"
#include "testing/test_host.h"

namespace {

std::string sha1_hex(const std::string& s) {
    unsigned char d[20];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    char out[41];
    for (int i = 0; i < 20; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

class WinBackup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        data.resize(200000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
        h.write("vols/c/src.bin", data);
        secdesc::parts p;
        p.owner = secdesc::sid_from_text("S-1-5-21-7-8-9-500");
        p.group = secdesc::sid_from_text("S-1-5-32-544");
        secdesc::parts def;
        secdesc::parse(secdesc::default_descriptor(), def);
        p.has_dacl = true;
        p.dacl = def.dacl;
        sd = secdesc::build(p);
        ASSERT_TRUE(SetFileSecurityW(u"C:\\src.bin", 0xF, sd.data()));
        put_record("vols/c/src.bin", [&](host::meta_record& r) {
            r.streams = {{u"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n"}, {u"big", std::string(70000, 'b')}};
        });
    }
    void put_record(const std::string& rel, const std::function<void(host::meta_record&)>& f) {
        int fd = ::open(h.path(rel).c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        host::meta_key k;
        ASSERT_EQ(host::metastore::key_of(fd, k), ERROR_SUCCESS);
        ::close(fd);
        ASSERT_EQ(host::metastore::update(h.path("vols/c"), k, [&](host::meta_record& r) {
                      f(r);
                      return true;
                  }),
                  ERROR_SUCCESS);
    }
    host::meta_record record_of(const std::string& rel) {
        int fd = ::open(h.path(rel).c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        host::meta_key k;
        host::metastore::key_of(fd, k);
        ::close(fd);
        host::meta_record r;
        EXPECT_EQ(host::metastore::load(h.path("vols/c"), k, r), ERROR_SUCCESS);
        return r;
    }
    // The whole backup stream of a file, read in pieces of `step` bytes.
    std::string backup_read(const char16_t* name, DWORD step, bool security = true, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
        HANDLE f = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE);
        std::string out;
        std::vector<char> buf(step);
        void* ctx = nullptr;
        for (;;) {
            DWORD n = 0;
            if (!BackupRead(f, buf.data(), step, &n, FALSE, security, &ctx)) {
                ADD_FAILURE() << "BackupRead " << GetLastError();
                break;
            }
            if (n == 0) break;
            out.append(buf.data(), n);
        }
        BackupRead(f, nullptr, 0, nullptr, TRUE, FALSE, &ctx);
        EXPECT_EQ(ctx, nullptr);
        CloseHandle(f);
        return out;
    }
    // Writes a backup stream into a new file in pieces of `step`; the error of the first failure.
    DWORD backup_write(const char16_t* name, const std::string& stream, size_t step, bool security = true) {
        HANDLE f = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE);
        void* ctx = nullptr;
        DWORD err = ERROR_SUCCESS;
        for (size_t at = 0; at < stream.size() && err == ERROR_SUCCESS; at += step) {
            const DWORD k = static_cast<DWORD>(std::min(step, stream.size() - at));
            DWORD n = 0;
            if (!BackupWrite(f, stream.data() + at, k, &n, FALSE, security, &ctx)) err = GetLastError();
        }
        BackupWrite(f, nullptr, 0, nullptr, TRUE, FALSE, &ctx);
        CloseHandle(f);
        return err;
    }
    test_host h;
    std::string data;
    std::string sd;
};

TEST_F(WinBackup, AnOutsideReaderSeesSecurityThenDataThenStreams) {
    const std::string stream = backup_read(u"C:\\src.bin", 4093);
    h.write("stream.bin", stream);
    std::string dir(__FILE__);
    dir = dir.substr(0, dir.rfind('/') + 1);
    const std::string cmd = "/usr/bin/python3 " + dir + "golden/stream_ids.py " + h.path("stream.bin");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    const std::string want = "3 2 " + std::to_string(sd.size()) + " - " + sha1_hex(sd) + "\n" +
                             "1 0 200000 - " + sha1_hex(data) + "\n" +
                             "4 0 26 :Zone.Identifier:$DATA " + sha1_hex("[ZoneTransfer]\r\nZoneId=3\r\n") + "\n" +
                             "4 0 70000 :big:$DATA " + sha1_hex(std::string(70000, 'b')) + "\n";
    EXPECT_EQ(out, want);
    // Without security processing the stream starts with the data.
    const std::string plain = backup_read(u"C:\\src.bin", 65536, false);
    EXPECT_EQ(plain.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(plain.size(), stream.size() - 20 - sd.size());
}

TEST_F(WinBackup, WhatIsReadIsWrittenBackWhateverTheCuts) {
    const std::string stream = backup_read(u"C:\\src.bin", 65536);
    for (size_t step : {size_t(1) << 20, size_t(7), size_t(20), size_t(65536)}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(backup_write(u"C:\\copy.bin", stream, step), ERROR_SUCCESS);
        EXPECT_EQ(h.read("vols/c/copy.bin"), data);
        const host::meta_record r = record_of("vols/c/copy.bin");
        EXPECT_EQ(r.security, sd);
        ASSERT_EQ(r.streams.size(), 2u);
        EXPECT_EQ(r.streams[1].data, std::string(70000, 'b'));
        EXPECT_EQ(backup_read(u"C:\\copy.bin", 999), stream);
    }
}

TEST_F(WinBackup, LinksCarryTheirReparseDataAndSparseBlocksLandAtTheirOffsets) {
    h.symlink("src.bin", "vols/c/link");
    const std::string stream = backup_read(u"C:\\link", 512, false, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_GE(stream.size(), 20u);
    EXPECT_EQ(stream[0], 8);  // BACKUP_REPARSE_DATA alone: a link has no data of its own

    std::string sparse;
    auto put = [&](uint32_t id, uint64_t size, const std::string& body) {
        std::string h20(20, '\0');
        for (int i = 0; i < 4; ++i) h20[i] = static_cast<char>(id >> (8 * i));
        for (int i = 0; i < 8; ++i) h20[8 + i] = static_cast<char>(size >> (8 * i));
        sparse += h20 + body;
    };
    put(1, 0, "");
    put(9, 8 + 3, std::string("\x00\x00\x10\x00\x00\x00\x00\x00", 8) + "abc");  // 3 bytes at 1 MiB
    put(9, 8 + 2, std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8) + "xy");
    put(2, 4, "eaea");  // extended attributes are taken and dropped
    ASSERT_EQ(backup_write(u"C:\\sparse.bin", sparse, 5), ERROR_SUCCESS);
    const std::string got = h.read("vols/c/sparse.bin");
    ASSERT_EQ(got.size(), (1u << 20) + 3);
    EXPECT_EQ(got.substr(5, 2), "xy");
    EXPECT_EQ(got.substr(1 << 20), "abc");
    EXPECT_EQ(got.substr(0, 5), std::string(5, '\0'));
}

TEST_F(WinBackup, DamagedStreamsAreRefused) {
    auto rec = [](uint32_t id, uint64_t size, const std::u16string& name, const std::string& body) {
        std::string h20(20, '\0');
        for (int i = 0; i < 4; ++i) h20[i] = static_cast<char>(id >> (8 * i));
        for (int i = 0; i < 8; ++i) h20[8 + i] = static_cast<char>(size >> (8 * i));
        const uint32_t nb = static_cast<uint32_t>(name.size() * 2);
        for (int i = 0; i < 4; ++i) h20[16 + i] = static_cast<char>(nb >> (8 * i));
        for (char16_t c : name) {
            h20 += static_cast<char>(c & 0xFF);
            h20 += static_cast<char>(c >> 8);
        }
        return h20 + body;
    };
    std::string huge_name(20, '\0');
    huge_name[0] = 4;
    huge_name[16] = static_cast<char>(0xFF);
    huge_name[17] = static_cast<char>(0xFF);
    const struct {
        const char* what;
        std::string stream;
        DWORD error;
    } cases[] = {
        {"unknown stream id", rec(77, 1, u"", "x"), ERROR_INVALID_DATA},
        {"name longer than a stream name may be", huge_name, ERROR_INVALID_DATA},
        {"odd name length", rec(4, 1, u"", "") .replace(16, 1, "\x03") + "abc", ERROR_INVALID_DATA},
        {"stream name with a separator", rec(4, 1, u":a\\b:$DATA", "x"), ERROR_INVALID_DATA},
        {"stream name without its type", rec(4, 1, u":ab", "x"), ERROR_INVALID_DATA},
        {"unsound descriptor", rec(3, 20, u"", std::string("\x01\x00\x04\x80\xff\x00\x00\x00", 8) + std::string(12, '\0')),
         ERROR_INVALID_DATA},
        {"reparse buffer with wrong lengths", rec(8, 8, u"", std::string("\x13\x00\x00\x80\x09\x00\x00\x00", 8)),
         ERROR_INVALID_DATA},
        {"sparse block without its offset", rec(9, 4, u"", "abcd"), ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_write(u"C:\\bad.bin", c.stream, 3), c.error) << c.what;
}

TEST_F(WinBackup, AFileThatShrinksUnderTheReadIsAnErrorNotZeros) {
    HANDLE f = CreateFileW(u"C:\\src.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<char> buf(1000);
    void* ctx = nullptr;
    DWORD n = 0;
    ASSERT_TRUE(BackupRead(f, buf.data(), 1000, &n, FALSE, FALSE, &ctx));
    ASSERT_EQ(::truncate(h.path("vols/c/src.bin").c_str(), 5000), 0);
    BOOL ok = TRUE;
    uint64_t total = n;
    while (ok && n != 0) {
        ok = BackupRead(f, buf.data(), 1000, &n, FALSE, FALSE, &ctx);
        total += n;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_LT(total, 20u + 200000u);
    BackupRead(f, nullptr, 0, nullptr, TRUE, FALSE, &ctx);
    CloseHandle(f);
}

}  // namespace
