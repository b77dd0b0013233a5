// Stored buffers: fileref::uncompress (the three layouts, with their ciphers), fileref::decrypt
// of raw bytes, and the exclusive or of two buffers of which one is in pieces.
// Input: one control byte, then the stored buffer.
//   bits 0-2 of the control byte: the cipher mode of the key and of the raw decryption (mod 5);
//             the key itself is fixed, so a buffer enciphered with it deciphers;
//   bit 3:    the buffer is handed over in three pieces (a concatenation), not as one block;
//   bits 4-5: the compression mode of the round trip of a buffer that was read.
// Properties: no crash; no allocation beyond what the bytes present can yield (the format's
// largest ratio), never one sized by a header alone; a buffer read back is written and read
// again to the same bytes; a buffer xor itself gives zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/fileref.h"
#include "fuzz_support.h"

namespace {

// Room for the work of one reader: the largest inflation of zlib (1032 to 1) over the bytes,
// plus the fixed work areas (LZO's 128 KiB) and headers.
uint64_t bound_for(uint64_t n) { return 1032 * n + (1u << 20); }

fileref key_for(int enc) {
    fileref key;
    if (enc == fileref::encmode_none) return key;
    unsigned char k[32];
    for (unsigned i = 0; i < sizeof k; ++i) k[i] = static_cast<unsigned char>(0x5A ^ (i * 7));
    key.newmem_copy(k, static_cast<uint32_t>(fileref::enckeysize[enc]));
    return key;
}

// The bytes as one block, or as a concatenation of three blocks.
fileref buffer_of(const uint8_t* p, uint32_t n, bool pieces) {
    fileref f;
    if (!pieces || n < 3) {
        f.newmem_copy(p, n);
        return f;
    }
    const uint32_t a = n / 3, b = n / 3;
    f.newcat(3);
    fileref part;
    f.append_file(part.newmem_copy(p, a));
    f.append_file(part.newmem_copy(p + a, b));
    f.append_file(part.newmem_copy(p + a + b, n - a - b));
    return f;
}

std::vector<unsigned char> bytes_of(const fileref& f) {
    std::vector<unsigned char> b(f.size());
    if (!b.empty()) f->getdata(b.data());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    const uint8_t control = data[0];
    const uint8_t* p = data + 1;
    const auto n = static_cast<uint32_t>(size - 1);
    const int enc = (control & 7) % 5;
    const bool pieces = (control & 8) != 0;
    const int32_t modes[4] = {fileref::compmode_lzo, fileref::compmode_zlib, fileref::compmode_format2,
                              fileref::compmode_none};
    const int32_t mode = modes[(control >> 4) & 3];

    // Reading a stored buffer.
    fileref f = buffer_of(p, n, pieces);
    bool read;
    {
        fuzz::alloc_bound bound(bound_for(n));
        read = f.uncompress(key_for(enc));
        f.is_encrypted();
        if (enc != fileref::encmode_none) {
            fileref raw = buffer_of(p, n, pieces), dst;
            raw.decrypt(dst, enc, key_for(enc));
        }
    }
    if (!read) FUZZ_CHECK(bytes_of(f) == std::vector<unsigned char>(p, p + n));

    // What was read, written and read again.
    if (read) {
        const std::vector<unsigned char> plain = bytes_of(f);
        fuzz::alloc_bound bound(4 * static_cast<uint64_t>(plain.size()) + (1u << 20));
        bool compressed = false;
        int32_t wenc = enc;
        if (mode == fileref::compmode_zlib) wenc = fileref::encmode_none;  // zlib carries no cipher
        if (mode == fileref::compmode_zlib && plain.size() <= 10) return 0;  // too short for its header
        if (mode == fileref::compmode_none && wenc == fileref::encmode_none) return 0;  // nothing written
        FUZZ_CHECK(f.compress(100, 0, mode, wenc, compressed, key_for(wenc)));
        FUZZ_CHECK(f.uncompress(key_for(wenc)));
        FUZZ_CHECK(bytes_of(f) == plain);
    }

    // A buffer xor its own bytes (in pieces with bit 3): all zeros.
    {
        fuzz::alloc_bound bound(4 * static_cast<uint64_t>(n) + (1u << 20));
        fileref a = buffer_of(p, n, false), b = buffer_of(p, n, pieces);
        a->xorfile(b.base());
        const std::vector<unsigned char> z = bytes_of(a);
        for (unsigned char c : z) FUZZ_CHECK(c == 0);
        a = buffer_of(p, n, true);
        a ^= b;
        for (unsigned char c : bytes_of(a)) FUZZ_CHECK(c == 0);
    }
    return 0;
}
