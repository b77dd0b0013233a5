#include "files/filestream_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files/filepipe.h"
#include "files/fileref.h"
#include "files/filestream.h"
#include "platform/winmeta.h"
#include "platform/winsync.h"
#include "testing/test_host.h"

namespace {

std::string record(uint32_t id, const std::u16string& name, const std::string& body) {
    std::string h(20, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(id >> (8 * i));
    const uint64_t size = body.size();
    for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<char>(size >> (8 * i));
    const uint32_t nb = static_cast<uint32_t>(name.size() * 2);
    for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<char>(nb >> (8 * i));
    for (char16_t c : name) {
        h += static_cast<char>(c & 0xFF);
        h += static_cast<char>(c >> 8);
    }
    return h + body;
}

std::string text_of(const fileref& f) {
    std::string s(static_cast<size_t>(f.size64().offset), '\0');
    if (!s.empty()) f->getslice(0, static_cast<uint32_t>(s.size()), s.data());
    return s;
}

// The decoded output of a stream fed in random cuts.
std::string decode(const std::string& stream, unsigned seed, bool& failed) {
    StreamtransformBackupRead d(true);
    Streambuffer b;
    std::mt19937 rng(seed);
    std::string out;
    for (size_t at = 0; at < stream.size();) {
        const size_t k = std::min<size_t>(stream.size() - at, 1 + rng() % 97);
        fileref piece;
        piece.newmem_copy(stream.data() + at, static_cast<uint32_t>(k));
        d.put(b, piece);
        at += k;
        if (d.available(b) > 0) out += text_of(d.take(b, d.available(b)));
    }
    failed = d.failed();
    return out;
}

TEST(NtfsStreamDecoder, KeepsOnlyTheFileDataWhateverTheCuts) {
    test_host h;
    ASSERT_TRUE(h.ok());
    std::string data(150000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 5);
    h.write("vols/c/f.bin", data);
    fileref src;
    src.newfilestream("C:\\f.bin", static_cast<int64_t>(data.size()), true, false, 0);
    std::string stream;
    std::vector<char> buf(7777);
    for (int32_t n; (n = src->readfilenext(7777, buf.data())) > 0;) stream.append(buf.data(), static_cast<size_t>(n));
    stream += record(4, u":Zone.Identifier:$DATA", "ZoneId=3") + record(8, u"", std::string(16, 'r'));
    for (unsigned seed : {1u, 2u, 3u}) {
        bool failed = true;
        EXPECT_EQ(decode(stream, seed, failed), data) << seed;
        EXPECT_FALSE(failed);
    }
    // Sparse blocks: the gaps before them come out as zeros.
    const std::string sparse = record(1, u"", "") + record(9, u"", std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8) + "ab") +
                               record(9, u"", std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8) + "cd");
    bool failed = true;
    EXPECT_EQ(decode(sparse, 4, failed), "ab" + std::string(65536 - 2, '\0') + "cd");
    EXPECT_FALSE(failed);
}

TEST(NtfsStreamDecoder, DamagedStreamsStopTheDecoder) {
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"unknown id", record(1, u"", "abc") + record(99, u"", "x")},
        {"odd name length", record(1, u"", "abc") + std::string("\x04\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00", 20)},
        {"name longer than any stream name", std::string("\x04\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00", 20)},
        {"sparse block behind the data", record(1, u"", "abcdef") + record(9, u"", std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8) + "zz")},
        {"sparse block without its offset", record(9, u"", "abc")},
    };
    for (const auto& c : cases) {
        bool failed = false;
        const std::string out = decode(c.stream, 5, failed);
        EXPECT_TRUE(failed) << c.what;
        EXPECT_LE(out.size(), 6u) << c.what;  // nothing of the bad record is given out
    }
}

TEST(NtfsStreamDecoder, APipeInNtfsModeWritesThePlainFile) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string body = "plain file data";
    const std::string stream = record(3, u"", std::string(20, 's')) + record(1, u"", body) + record(4, u":x:$DATA", "alt");
    {
        fileref pipe;
        pipe.newfilepipe(f, true, false, false);
        // The stream in two chunks given out of order, then the next archive object.
        fileref a, b, next;
        a.newmem_copy(stream.data(), 30);
        b.newmem_copy(stream.data() + 30, static_cast<uint32_t>(stream.size() - 30));
        pipe->setslice64(fileoffset(30), b, true);
        pipe->setslice64(fileoffset(0), a, true);
        next.newmem_cstr("NEXT");
        pipe->setslice64(fileoffset(static_cast<int64_t>(body.size())), next, false);
        EXPECT_TRUE(pipe->commit());
        EXPECT_FALSE(pipe->has_error(1));
    }
    std::rewind(f);
    char got[64] = {};
    const size_t n = std::fread(got, 1, sizeof got, f);
    std::fclose(f);
    EXPECT_EQ(std::string(got, n), body + "NEXT");
}

}  // namespace
