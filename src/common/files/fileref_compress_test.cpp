#include <gtest/gtest.h>
#include <zlib.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/xflag.h"
#include "files/bufchecksum.h"
#include "files/bufcipher.h"
#include "files/filemem.h"
#include "files/fileref.h"
#include "testing/log_capture.h"

namespace {

using bytes = std::vector<unsigned char>;

fileref mem(const bytes& b) {
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

bytes contents(const fileref& f) {
    bytes b(f.size());
    if (!b.empty()) f->getdata(b.data());
    return b;
}

bytes text_data(size_t n) {
    static const char words[] = "backup chunk of a virtual machine disk, written again and again; ";
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(words[i % (sizeof words - 1)]);
    return b;
}

bytes random_data(size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

bytes key_of(int enc) {
    bytes k(static_cast<size_t>(fileref::enckeysize[enc]));
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(0xA0 + i);
    return k;
}

fileref keyref(int enc) { return enc == 0 ? fileref() : mem(key_of(enc)); }

std::string hex(const bytes& b) {
    std::string s;
    char t[3];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

bytes unhex(const std::string& s) {
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

// Sets debug words for the life of the object.
class xflags {
public:
    xflags(int word, uint32_t bits) : word_(word), old_(xflag[word]) { xflag[word] |= bits; }
    ~xflags() { xflag[word_] = old_; }

private:
    int word_;
    uint32_t old_;
};

// Compresses a copy of data; the buffer comes back in out.
bool squeeze(const bytes& data, int mode, int enc, fileref& out, bool& compressed, int percent = 100, int level = 6) {
    out = mem(data);
    return out.compress(percent, level, mode, enc, compressed, keyref(enc));
}

// ---- round trips and layouts ----

TEST(BufferFormat, EveryModeAndCipherReadsBack) {
    log_capture quiet;
    const bytes inputs[] = {text_data(5000), random_data(5000), text_data(70000), random_data(70000, 3),
                            text_data(11), random_data(5)};
    for (const bytes& in : inputs) {
        for (int mode = 0; mode <= 4; ++mode) {
            for (int enc = 0; enc <= 4; ++enc) {
                SCOPED_TRACE(testing::Message() << "size " << in.size() << " mode " << mode << " enc " << enc);
                fileref f;
                bool compressed = true;
                const bool ok = squeeze(in, mode, enc, f, compressed);
                if (mode == fileref::compmode_zlib && enc != 0) {  // zlib data is never enciphered
                    EXPECT_FALSE(ok);
                    EXPECT_FALSE(compressed);
                    EXPECT_EQ(contents(f), in);
                    continue;
                }
                ASSERT_TRUE(ok);
                if (mode == fileref::compmode_none && enc == 0) continue;  // left as it was, no layout
                if (enc != 0) {
                    EXPECT_EQ(f.is_encrypted(), enc);
                }
                ASSERT_TRUE(f.uncompress(keyref(enc)));
                EXPECT_EQ(contents(f), in);
            }
        }
    }
}

TEST(BufferFormat, PiecedSourcesAreMadeWholeFirst) {
    for (uint32_t word21 : {0u, 1u}) {
        xflags x(21, word21);
        const bytes in = text_data(3000);
        fileref a = mem(bytes(in.begin(), in.begin() + 1000)), b = mem(bytes(in.begin() + 1000, in.end()));
        for (int enc : {0, 2}) {
            fileref cat;
            cat.newcat(2);
            cat.append_file(a);
            cat.append_file(b);
            bool compressed = false;
            ASSERT_TRUE(cat.compress(100, 0, fileref::compmode_default, enc, compressed, keyref(enc)));
            EXPECT_TRUE(compressed);
            ASSERT_TRUE(cat.uncompress(keyref(enc)));
            EXPECT_EQ(contents(cat), in);
        }
    }
}

TEST(BufferFormat, ModeNoneWithoutCipherLeavesTheBufferAlone) {
    fileref f = mem(text_data(100));
    filebase* before = f.base();
    bool compressed = true;
    ASSERT_TRUE(f.compress(100, 6, fileref::compmode_none, 0, compressed, fileref()));
    EXPECT_FALSE(compressed);
    EXPECT_EQ(f.base(), before);
}

// A memory file whose may-fail allocation failed has a size but no bytes: refused, never read.
TEST(BufferFormat, FileWithoutBytesIsRefused) {
    log_capture log;
    for (int mode : {fileref::compmode_zlib, fileref::compmode_lzo}) {
        fileref f;
        f.attach(new filememview(nullptr, 4000));
        bool compressed = true;
        EXPECT_THROW(f.compress(100, 6, mode, 0, compressed, fileref()), file_error);
    }
}

TEST(BufferFormat, LayoutsOfTheModes) {
    log_capture quiet;
    fileref f;
    bool compressed = false;

    // Mode 4: the four-byte prefix, counted as compressed.
    ASSERT_TRUE(squeeze(text_data(50), fileref::compmode_format2, 0, f, compressed));
    EXPECT_TRUE(compressed);
    bytes b = contents(f);
    ASSERT_EQ(b.size(), 54u);
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 4)), "0200dd71");

    // Mode 4 with a cipher: layout 1, stored; 100 and 96 payload bytes both take 112.
    for (size_t n : {100u, 96u}) {
        ASSERT_TRUE(squeeze(text_data(n), fileref::compmode_format2, 2, f, compressed));
        b = contents(f);
        EXPECT_EQ(b.size(), 16u + 112u);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[6], 0);
        EXPECT_EQ(b[7], 2);
        EXPECT_EQ(b[2] | b[3] << 8, static_cast<int>(n));
    }

    // LZO that misses the percentage: layout 2 uncompressed; with a cipher, layout 1 stored.
    ASSERT_TRUE(squeeze(random_data(4000), fileref::compmode_lzo, 0, f, compressed));
    EXPECT_FALSE(compressed);
    b = contents(f);
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 4)), "0200dd71");
    ASSERT_TRUE(squeeze(random_data(4000), fileref::compmode_lzo, 3, f, compressed));
    EXPECT_FALSE(compressed);
    b = contents(f);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 3);
    EXPECT_EQ(b.size(), 16u + 4016u);

    // LZO that pays: layout 1 with mode 3 and the checksum of the source.
    const bytes t = text_data(4000);
    ASSERT_TRUE(squeeze(t, fileref::compmode_lzo, 0, f, compressed));
    EXPECT_TRUE(compressed);
    b = contents(f);
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 8)), "0100a00f00000300");
    uint64_t ck = 0;
    for (int i = 0; i < 8; ++i) ck |= static_cast<uint64_t>(b[8 + i]) << (8 * i);
    EXPECT_EQ(ck, checksum64(t.data(), 4000));

    // zlib: a 16-bit size up to 0xFFFD, else 0 and a 32-bit size.
    ASSERT_TRUE(squeeze(text_data(1000), fileref::compmode_zlib, 0, f, compressed));
    EXPECT_TRUE(compressed);
    b = contents(f);
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 2)), "e803");
    ASSERT_TRUE(squeeze(text_data(70000), fileref::compmode_zlib, 0, f, compressed));
    b = contents(f);
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 6)), "000070110100");
}

// A thread keeps its zlib streams between buffers: each buffer must still be exactly what a fresh
// compress2 makes at its level, whatever came before it on the thread, and a cut stream still
// fails after a good one.
TEST(BufferFormat, ZlibBuffersMatchAFreshCompressWhateverCameBefore) {
    log_capture quiet;
    const bytes a = text_data(5000);
    const bytes r = random_data(3000, 7);
    for (int round = 0; round < 2; ++round) {
        for (int level : {1, 6, 9, -1}) {
            for (const bytes* src : {&a, &r, &a}) {
                fileref f;
                bool compressed = false;
                ASSERT_TRUE(squeeze(*src, fileref::compmode_zlib, 0, f, compressed, 1000, level));
                bytes b = contents(f);
                bytes fresh(compressBound(src->size()));
                uLongf n = fresh.size();
                ASSERT_EQ(compress2(fresh.data(), &n, src->data(), src->size(), level), Z_OK);
                fresh.resize(n);
                EXPECT_EQ(bytes(b.begin() + 2, b.end()), fresh) << "level " << level;
                ASSERT_TRUE(f.uncompress(fileref()));
                EXPECT_EQ(contents(f), *src);
            }
        }
        fileref cut;
        bool compressed = false;
        ASSERT_TRUE(squeeze(a, fileref::compmode_zlib, 0, cut, compressed, 1000, 6));
        bytes b = contents(cut);
        b.resize(b.size() - 5);
        fileref damaged = mem(b);
        EXPECT_FALSE(damaged.uncompress(fileref()));
        EXPECT_EQ(contents(damaged), b) << "a refused buffer is left as it was";
    }
}

TEST(BufferFormat, NotWorthwhileFailsWhenAsked) {
    log_capture quiet;
    xflags x(10, 0x8000);
    fileref f;
    bool compressed = true;
    EXPECT_FALSE(squeeze(random_data(4000), fileref::compmode_lzo, 0, f, compressed));
    EXPECT_FALSE(squeeze(text_data(100), fileref::compmode_none, 1, f, compressed));
    EXPECT_TRUE(squeeze(text_data(4000), fileref::compmode_lzo, 0, f, compressed));
}

TEST(BufferFormat, ChecksumsCanBeSwitchedOff) {
    fileref f;
    bool compressed = false;
    {
        xflags x(10, 0x1000);
        ASSERT_TRUE(squeeze(text_data(4000), fileref::compmode_lzo, 0, f, compressed));
        const bytes b = contents(f);
        EXPECT_EQ(hex(bytes(b.begin() + 8, b.begin() + 16)), "0000000000000000");
    }
    ASSERT_TRUE(f.uncompress(fileref()));
    EXPECT_EQ(contents(f), text_data(4000));
}

TEST(BufferFormat, TinyZlibSourcesAreRefused) {
    log_capture log;
    fileref f;
    bool compressed = false;
    // 10 bytes fit only when the limit is generous; even then the layout would be ambiguous.
    EXPECT_FALSE(squeeze(text_data(10), fileref::compmode_zlib, 0, f, compressed, 1000));
    EXPECT_EQ(log.count("zlib_compress: srcsize=10"), 1);
    EXPECT_EQ(contents(f), text_data(10));
}

// ---- golden buffers: written once, must read back with every later build ----
// Key bytes A0 A1 ..., the CBC initialisation vector of bufcipher; the source is text_data(n).

struct golden_case {
    int mode;
    int enc;
    size_t n;
    const char* hexbytes;
};

const golden_case goldens[] = {
    {fileref::compmode_format2, fileref::encmode_aes_128_cbc, 40,
     "01002800000000024a3472613768766c3fb64be4d47da8f7782f3be463ec75ccdc6fda0ab01476896e6e2f4f"
     "5819605829b19cbc75582d95f8277cd7a60a5d7f"},
    {fileref::compmode_lzo, fileref::encmode_aes_256_cbc, 300,
     "01002c01000003046156455d2f3c7667a751781e30f9691e884b692162528e8bcd9c1f2f504e37c3258268ef"
     "31e70410c6afd609738052b6b9fc807ec4c654aa4f9437469cd8abe11369b0c53afe5e9694b4de1670535da8"
     "a9d9dbb2a760da28566914df3a2604e3a685e39473f837b8"},
    {fileref::compmode_format2, fileref::encmode_aes_256_ecb, 20,
     "01001400000000037f347b69551f4643963f7f1e97dcbf5655917b6b450c00e54dbc38eb2406b534d1df1ee8"
     "c6b3a36c"},
    {fileref::compmode_lzo, fileref::encmode_none, 300,
     "01002c01000003006156455d2f3c766700286261636b7570206368756e6b206f662061207669727475616c20"
     "6d616368696e65206469736b2c207772697474656e20616761696e20616e642086013b2020bb00010c206d61"
     "6368696e65206469736b2c20110000"},
};

TEST(BufferFormat, GoldenBuffersReadBackAndAreWrittenTheSame) {
    for (const golden_case& g : goldens) {
        SCOPED_TRACE(g.hexbytes);
        fileref f;
        bool compressed = false;
        ASSERT_TRUE(squeeze(text_data(g.n), g.mode, g.enc, f, compressed));
        EXPECT_EQ(hex(contents(f)), g.hexbytes);
        f = mem(unhex(g.hexbytes));
        ASSERT_TRUE(f.uncompress(keyref(g.enc)));
        EXPECT_EQ(contents(f), text_data(g.n));
    }
}

// ---- faults ----

TEST(BufferFormat, FailedEnciphermentKeepsTheSourceBytes) {
    log_capture log;
    const bytes in = text_data(4000);
    for (int mode : {fileref::compmode_lzo, fileref::compmode_format2, fileref::compmode_none}) {
        fileref f = mem(in);
        bool compressed = true;
        EXPECT_FALSE(f.compress(100, 6, mode, 2, compressed, mem(bytes(5, 1))));  // key of the wrong length
        EXPECT_FALSE(compressed);
        EXPECT_EQ(contents(f), in);
        EXPECT_GE(log.count("fileref::compress failed encryption with res=-2"), 1);
    }
    // A cipher that the library cannot supply.
    OSSL_LIB_CTX* empty = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* nullprov = OSSL_PROVIDER_load(empty, "null");
    bufcipher::reset(empty);
    fileref f = mem(in);
    bool compressed = true;
    EXPECT_FALSE(f.compress(100, 6, fileref::compmode_lzo, 4, compressed, keyref(4)));
    EXPECT_EQ(contents(f), in);
    EXPECT_EQ(log.count("Unable to fetch cipher AES-256-CBC"), 1);
    bufcipher::reset();
    OSSL_PROVIDER_unload(nullprov);
    OSSL_LIB_CTX_free(empty);
    ASSERT_TRUE(f.compress(100, 6, fileref::compmode_lzo, 4, compressed, keyref(4)));
}

TEST(BufferFormat, KeysNeverReachTheLog) {
    log_capture log;
    xflags x(11, 0x4 | 0x40000 | 0x80000);
    fileref key = mem(bytes{'S', 'e', 'c', 'r', 'e', 't', 'K', 'e', 'y', '!', '!', '!', '!', '!', '!', '!'});
    fileref f = mem(text_data(300));
    bool compressed = false;
    ASSERT_TRUE(f.compress(100, 6, fileref::compmode_lzo, 2, compressed, key));
    ASSERT_TRUE(f.uncompress(key));
    EXPECT_GE(log.count("encrypt IN, mode=2"), 1);
    EXPECT_GE(log.count("Decrypt OUT, size="), 1);
    EXPECT_GE(log.count("fileref::lzo_compress srcsize=300"), 1);
    for (const std::string& l : log.lines()) {
        EXPECT_EQ(l.find("SecretKey"), std::string::npos) << l;
        EXPECT_EQ(l.find("536563726574"), std::string::npos) << l;
        EXPECT_EQ(l.find("53 65 63 72"), std::string::npos) << l;
    }
}

struct damage_case {
    const char* name;
    int mode;
    int enc;
    bool (*damage)(bytes& b);  // false: the case does not apply
    const char* line;          // expected in the log
};

bytes set_u32(bytes b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}

const damage_case damages[] = {
    {"lzo cut short", 3, 0, [](bytes& b) { b.resize(b.size() - 5); return true; }, "lzo_uncompress: uncompress failed!"},
    {"lzo size larger than the stream", 3, 0, [](bytes& b) { b = set_u32(b, 2, 4001); return true; },
     "lzo_uncompress: uncompress failed!"},
    {"lzo size smaller than the stream", 3, 0, [](bytes& b) { b = set_u32(b, 2, 3999); return true; },
     "lzo_uncompress: uncompress failed!"},
    {"lzo size beyond any stream", 3, 0, [](bytes& b) { b = set_u32(b, 2, 0x7FFFFFF0); return true; },
     "cannot come out of"},
    {"lzo payload changed", 3, 0, [](bytes& b) { b[40] ^= 0x20; return true; }, "failed with"},
    {"header only", 3, 0, [](bytes& b) { b.resize(16); return true; }, "lzo_uncompress"},
    {"layout 1 below 16 bytes", 3, 0, [](bytes& b) { b.resize(15); return true; },
     "uncompress error: src size too small: 15 < 16"},
    {"zlib mode in layout 1", 3, 0, [](bytes& b) { b[6] = 2; return true; }, "new format cannot be zlib"},
    {"unknown compression mode", 3, 0, [](bytes& b) { b[6] = 7; return true; }, "unknown compressmode: 7"},
    {"unknown cipher", 3, 1, [](bytes& b) { b[7] = 9; return true; }, "unknown encryption mode 9"},
    {"zlib cut short", 2, 0, [](bytes& b) { b.resize(b.size() - 3); return true; }, "zlib_uncompress: uncompress failed"},
    {"zlib size too large", 2, 0, [](bytes& b) { b[0] = 0xA1; return true; }, "zlib_uncompress"},
    {"zlib size too small", 2, 0, [](bytes& b) { b[0] = 0x9F; return true; }, "zlib_uncompress: uncompress failed"},
    {"zlib long size beyond any stream", 2, 0,
     [](bytes& b) { b = bytes{0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}; return true; },
     "cannot come out of"},
    {"zlib long prefix cut", 2, 0, [](bytes& b) { b = bytes{0, 0, 1, 0}; return true; }, "src size too small: 4 < 6"},
    {"one byte", 2, 0, [](bytes& b) { b.resize(1); return true; }, "src size too small: 1 < 2"},
    {"layout 2 prefix cut", 4, 0, [](bytes& b) { b.resize(3); return true; }, "bad prefix of layout 2"},
    {"layout 2 prefix wrong", 4, 0, [](bytes& b) { b[2] = 0; return true; }, "bad prefix of layout 2"},
    {"ciphertext not whole blocks", 3, 2, [](bytes& b) { b.resize(b.size() - 1); return true; },
     "not a whole number of blocks"},
    {"ciphertext cut by a block", 3, 2, [](bytes& b) { b.resize(b.size() - 16); return true; }, "failed"},
    {"ciphertext changed", 3, 4, [](bytes& b) { b[b.size() - 20] ^= 1; return true; }, "failed"},
    {"stored ciphertext changed", 4, 1, [](bytes& b) { b[20] ^= 1; return true; }, "CHECKSUM mismatch"},
    {"stored size wrong", 4, 1, [](bytes& b) { b = set_u32(b, 2, 4001); return true; }, "decrypt_only: size mismatch"},
};

TEST(BufferFormat, DamagedBuffersAreRefusedAndLeftAsTheyWere) {
    const bytes in = text_data(4000);
    for (const damage_case& c : damages) {
        SCOPED_TRACE(c.name);
        log_capture log;
        fileref f;
        bool compressed = false;
        ASSERT_TRUE(squeeze(in, c.mode, c.enc, f, compressed));
        bytes b = contents(f);
        ASSERT_TRUE(c.damage(b));
        f = mem(b);
        EXPECT_FALSE(f.uncompress(keyref(c.enc)));
        EXPECT_EQ(contents(f), b);
        EXPECT_GE(log.count(c.line), 1);
        EXPECT_EQ(log.count("assert error"), 0);  // damaged input is no internal error
    }
}

TEST(BufferFormat, WrongKeysAreRefused) {
    log_capture log;
    fileref f;
    bool compressed = false;
    ASSERT_TRUE(squeeze(text_data(4000), fileref::compmode_lzo, 2, f, compressed));
    const bytes b = contents(f);
    EXPECT_FALSE(f.uncompress(fileref()));
    EXPECT_EQ(log.count("yet no decrypt key provided"), 1);
    EXPECT_FALSE(f.uncompress(keyref(4)));
    EXPECT_EQ(log.count("decryption key length = 32 bytes, not 16"), 1);
    bytes other = key_of(2);
    other[0] ^= 1;
    EXPECT_FALSE(f.uncompress(mem(other)));
    EXPECT_EQ(contents(f), b);
}

// Deciphering succeeds, the LZO stream inside is bad: the handle keeps the enciphered input, never
// a plain payload behind a header that names a cipher.
TEST(BufferFormat, BadStreamBehindAGoodCipherLeavesTheInput) {
    log_capture log;
    fileref f;
    bool compressed = false;
    ASSERT_TRUE(squeeze(text_data(4000), fileref::compmode_lzo, 0, f, compressed));
    bytes plain = contents(f);
    plain[plain.size() - 2] ^= 0x55;
    fileref payload = mem(bytes(plain.begin() + 16, plain.end())), sealed;
    ASSERT_GT(payload.encrypt(sealed, 2, keyref(2)), 0);
    bytes b(plain.begin(), plain.begin() + 16);
    b[7] = 2;
    const bytes body = contents(sealed);
    b.insert(b.end(), body.begin(), body.end());
    f = mem(b);
    EXPECT_FALSE(f.uncompress(keyref(2)));
    EXPECT_EQ(contents(f), b);
    EXPECT_EQ(f.is_encrypted(), 2);
    EXPECT_EQ(log.count("fileref::uncompress(2,3) failed with"), 1);
}

TEST(BufferFormat, SizesAboveTheLimitAreRefused) {
    log_capture log;
    fileref f;
    bool compressed = false;
    ASSERT_TRUE(squeeze(text_data(4000), fileref::compmode_lzo, 0, f, compressed));
    fileref g = f;
    const uint32_t old = fileref::uncompress_limit;
    fileref::uncompress_limit = 3999;
    EXPECT_FALSE(f.uncompress(fileref()));
    fileref::uncompress_limit = old;
    EXPECT_EQ(log.count("size 4000 cannot come out of"), 1);
    EXPECT_TRUE(g.uncompress(fileref()));
}

TEST(BufferFormat, RandomDamageNeverCrashesOrPassesBadData) {
    log_capture quiet;
    const bytes in = text_data(3000);
    std::mt19937 rng(11);
    for (int mode : {2, 3, 4}) {
        for (int enc : {0, 2}) {
            if (mode == 2 && enc != 0) continue;
            fileref f;
            bool compressed = false;
            ASSERT_TRUE(squeeze(in, mode, enc, f, compressed));
            const bytes good = contents(f);
            for (int round = 0; round < 150; ++round) {
                bytes b = good;
                const int flips = 1 + static_cast<int>(rng() % 3);
                for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
                if (rng() % 4 == 0) b.resize(rng() % b.size());
                fileref g = mem(b);
                if (g.uncompress(keyref(enc))) {
                    // Only layout 2 has nothing to check its bytes against.
                    if (mode != 4 || enc != 0) {
                        EXPECT_EQ(contents(g), in) << mode << " " << enc << " round " << round;
                    }
                } else {
                    EXPECT_EQ(contents(g), b);
                }
            }
        }
    }
}

// ---- steps ----

TEST(BufferFormat, CipherPassesCutTheDestination) {
    log_capture quiet;
    fileref src = mem(text_data(100));
    fileref dst;
    EXPECT_EQ(src.encrypt(dst, 1, keyref(1)), 116);
    EXPECT_EQ(dst.size(), 112u);
    fileref back;
    EXPECT_EQ(dst.decrypt(back, 1, keyref(1)), 128);
    EXPECT_EQ(contents(back), text_data(100));
    fileref small;
    small.newmem(115);
    EXPECT_EQ(src.encrypt(small, 1, keyref(1)), -1);
    fileref none;
    EXPECT_EQ(src.encrypt(none, 0, fileref()), -2);
    EXPECT_EQ(src.encrypt(none, 5, keyref(1)), -2);
}

// What a context of its own gives for one pass; empty when the pass fails.
bytes fresh_pass(bool encrypt, int enc, const bytes& key, const bytes& in) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, bufcipher::name(enc), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bytes out(in.size() + 16);
    int n = 0, f = 0;
    const bool good = EVP_CipherInit_ex2(ctx, c, key.data(), bufcipher::cbc_iv, encrypt ? 1 : 0, nullptr) == 1 &&
                      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + n, &f) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    ERR_clear_error();
    if (!good) return {};
    out.resize(static_cast<size_t>(n + f));
    return out;
}

// The thread's cipher context is kept from pass to pass: whatever ran on it before (another
// mode, key or direction, a failed pass, no input), each pass gives what a fresh context gives.
TEST(BufferFormat, CipherPassesCarryNothingOver) {
    log_capture quiet;
    const bytes a = text_data(4096), b = random_data(1000, 5), empty;
    bytes k4 = key_of(4), k4b = k4, k3 = key_of(3), k2 = key_of(2), k1 = key_of(1);
    k4b[31] ^= 0x80;
    const bytes sealed4 = fresh_pass(true, 4, k4, a), sealed2 = fresh_pass(true, 2, k2, b);
    const bytes sealed3 = fresh_pass(true, 3, k3, a);
    struct step {
        bool encrypt;
        int enc;
        const bytes* key;
        const bytes* in;
    } steps[] = {
        {true, 4, &k4, &a},        {true, 4, &k4b, &a},      {false, 4, &k4, &sealed4}, {false, 4, &k4b, &sealed4},
        {false, 4, &k4, &sealed4}, {true, 3, &k3, &b},       {false, 3, &k3, &sealed3}, {true, 3, &k3, &empty},
        {false, 2, &k2, &sealed4}, {false, 2, &k2, &sealed2}, {true, 1, &k1, &a},       {true, 2, &k2, &a},
        {false, 3, &k4, &sealed3}, {true, 4, &k4, &a},
    };
    int failures = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const step& s = steps[i];
        const bytes want = fresh_pass(s.encrypt, s.enc, *s.key, *s.in);
        fileref src = mem(*s.in), dst;
        const int32_t r = s.encrypt ? src.encrypt(dst, s.enc, mem(*s.key)) : src.decrypt(dst, s.enc, mem(*s.key));
        if (want.empty()) {
            EXPECT_LT(r, 0) << "step " << i;
            ++failures;
        } else {
            ASSERT_GE(r, 0) << "step " << i;
            EXPECT_EQ(contents(dst), want) << "step " << i;
        }
    }
    EXPECT_GE(failures, 1) << "the wrong keys were meant to fail a pass";
}

TEST(BufferFormat, EncryptionModeOfABuffer) {
    log_capture log;
    struct {
        bytes b;
        int want;
    } cases[] = {
        {unhex("0100000000000301"), -2},
        {unhex("01000a000000030400000000000000000000"), 4},
        {unhex("0100000000000309000000000000000000"), -4},
        {unhex("0200dd71"), 0},
        {unhex("03000002"), 2},
        {unhex("e803"), -3},
    };
    for (auto& c : cases) EXPECT_EQ(mem(c.b).is_encrypted(), c.want) << hex(c.b);
    EXPECT_EQ(fileref().is_encrypted(), -1);
    EXPECT_EQ(log.count("Unknown format in is_encrypted: 1000"), 1);
    EXPECT_EQ(fileref::encmode_name(2), ustring("AES-128-CBC"));
    EXPECT_EQ(fileref::encmode_name(7), ustring("Unknown encmode(7)"));
}

TEST(BufferFormat, ThreadsWorkOnTheirOwnBuffers) {
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &good] {
            const bytes in = text_data(20000 + 100 * t);
            for (int i = 0; i < 20; ++i) {
                fileref f = mem(in);
                bool compressed = false;
                const int enc = 1 + (i + t) % 4;
                if (f.compress(100, 1, fileref::compmode_lzo, enc, compressed, keyref(enc)) && f.uncompress(keyref(enc)) &&
                    contents(f) == in)
                    ++good[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 20);
}

// ---- the libraries' own tools read our payloads and write payloads we read ----

class BufferFormatTools : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zbufXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    static bool have(const char* probe) { return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0; }
    std::string path(const char* name) const { return dir + "/" + name; }
    void put(const char* name, const bytes& b) const {
        std::ofstream o(path(name), std::ios::binary);
        o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    bytes get(const char* name) const {
        std::ifstream i(path(name), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
    }
    int run(const std::string& cmd) const { return std::system(cmd.c_str()); }
    std::string py(const std::string& code) const {
        return "/usr/bin/python3 -c \"" + code + "\" '" + dir + "'";
    }

    std::string dir;
};

TEST_F(BufferFormatTools, ZlibPayloadsInBothDirections) {
    if (!have("/usr/bin/python3 -c 'import zlib'")) GTEST_SKIP() << "python3 zlib missing";
    for (size_t n : {1000u, 70000u}) {
        const bytes in = text_data(n);
        fileref f;
        bool compressed = false;
        ASSERT_TRUE(squeeze(in, fileref::compmode_zlib, 0, f, compressed, 100, 9));
        put("ours", contents(f));
        put("plain", in);
        ASSERT_EQ(run(py("import sys,zlib;d=sys.argv[1];b=open(d+'/ours','rb').read();"
                         "w=2 if b[:2]!=bytes(2) else 6;"
                         "n=int.from_bytes(b[:2],'little') if w==2 else int.from_bytes(b[2:6],'little');"
                         "p=zlib.decompress(b[w:]);sys.exit(0 if p==open(d+'/plain','rb').read() and len(p)==n else 1)")),
                  0);
        ASSERT_EQ(run(py("import sys,zlib;d=sys.argv[1];p=open(d+'/plain','rb').read();"
                         "h=len(p).to_bytes(2,'little') if len(p)<=0xFFFD else bytes(2)+len(p).to_bytes(4,'little');"
                         "open(d+'/theirs','wb').write(h+zlib.compress(p,1))")),
                  0);
        fileref t = mem(get("theirs"));
        ASSERT_TRUE(t.uncompress(fileref()));
        EXPECT_EQ(contents(t), in);
    }
}

TEST_F(BufferFormatTools, LzoPayloadsInBothDirections) {
    if (!have("/usr/bin/python3 -c 'import lzo'")) GTEST_SKIP() << "python3-lzo missing";
    const bytes in = text_data(50000);
    fileref f;
    bool compressed = false;
    ASSERT_TRUE(squeeze(in, fileref::compmode_lzo, 0, f, compressed));
    const bytes ours = contents(f);
    put("payload", bytes(ours.begin() + 16, ours.end()));
    put("plain", in);
    ASSERT_EQ(run(py("import sys,lzo;d=sys.argv[1];p=open(d+'/plain','rb').read();"
                     "q=lzo.decompress(open(d+'/payload','rb').read(),False,len(p));"
                     "open(d+'/theirs','wb').write(lzo.compress(p,1,False));sys.exit(0 if q==p else 1)")),
              0);
    const bytes theirs = get("theirs");
    // lzo1x_1 is one algorithm: the library's own compressor writes the same stream.
    EXPECT_EQ(theirs, bytes(ours.begin() + 16, ours.end()));
    bytes b(16);
    fileref::init_header(b.data(), in.data(), static_cast<uint32_t>(in.size()), fileref::compmode_lzo, 0);
    b.insert(b.end(), theirs.begin(), theirs.end());
    fileref t = mem(b);
    ASSERT_TRUE(t.uncompress(fileref()));
    EXPECT_EQ(contents(t), in);
}

TEST_F(BufferFormatTools, AesPayloadsInBothDirections) {
    if (!have("openssl version")) GTEST_SKIP() << "openssl missing";
    const bytes in = text_data(1000);
    put("plain", in);
    const std::string iv = hex(bytes(bufcipher::cbc_iv, bufcipher::cbc_iv + 16));
    for (int enc = 1; enc <= 4; ++enc) {
        SCOPED_TRACE(enc);
        std::string cipher = fileref::encmode_name(enc).c_str();
        for (char& c : cipher) c = static_cast<char>(std::tolower(c));
        const bool cbc = enc == 2 || enc == 4;
        const std::string args = " -" + cipher + " -K " + hex(key_of(enc)) + (cbc ? " -iv " + iv : "") + " ";
        fileref f;
        bool compressed = false;
        ASSERT_TRUE(squeeze(in, fileref::compmode_format2, enc, f, compressed));
        const bytes ours = contents(f);
        put("payload", bytes(ours.begin() + 16, ours.end()));
        ASSERT_EQ(run("openssl enc -d" + args + "-in " + path("payload") + " -out " + path("back")), 0);
        EXPECT_EQ(get("back"), in);
        ASSERT_EQ(run("openssl enc" + args + "-in " + path("plain") + " -out " + path("theirs")), 0);
        const bytes theirs = get("theirs");
        EXPECT_EQ(theirs, bytes(ours.begin() + 16, ours.end()));
        bytes b(ours.begin(), ours.begin() + 16);
        b.insert(b.end(), theirs.begin(), theirs.end());
        fileref t = mem(b);
        ASSERT_TRUE(t.uncompress(keyref(enc)));
        EXPECT_EQ(contents(t), in);
    }
}

}  // namespace
