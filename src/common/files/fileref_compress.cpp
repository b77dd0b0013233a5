// Compressed and enciphered buffers: the members of fileref declared in the block of
// files/fileref.h, the layouts described there.
#include <lzo/lzo1x.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/bufchecksum.h"
#include "files/bufcipher.h"
#include "files/filecat.h"
#include "files/filemem.h"
#include "files/fileref.h"
#include "util/sha1.h"

namespace {

constexpr uint32_t header1_size = 16;
constexpr uint32_t format2_size = 4;
constexpr unsigned char format2_prefix[format2_size] = {0x02, 0x00, 0xDD, 0x71};
constexpr uint32_t lzo_workmem = 131072;  // LZO1X-1 work area
// The most output one input byte can yield: deflate codes a 258-byte match in 2 bits at best;
// an LZO1X match of any length costs at least one byte per 255 bytes of output. A size in a
// header above these bounds cannot come out of the payload and is refused before allocating.
constexpr uint64_t zlib_max_ratio = 1032;
constexpr uint64_t lzo_max_ratio = 256;
constexpr uint64_t lzo_max_slack = 256;

// Switches of the internal debug words (read at each use).
bool no_checksums() { return (xflag[10] & 0x1000) != 0; }
bool fail_when_not_worth() { return (xflag[10] & 0x8000) != 0; }
bool trace_lzo() { return (xflag[11] & 0x4) != 0; }
bool trace_cipher() { return (xflag[11] & 0x40000) != 0; }
bool dump_cipher() { return (xflag[11] & 0x80000) != 0; }
bool tomemory_first() { return (xflag[21] & 0x1) != 0; }

debug* dbg() { return debug::current(); }

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t rd32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t rd64(const unsigned char* p) { return rd32(p) | static_cast<uint64_t>(rd32(p + 4)) << 32; }
void wr16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void wr32(unsigned char* p, uint32_t v) {
    wr16(p, v);
    wr16(p + 2, v >> 16);
}
void wr64(unsigned char* p, uint64_t v) {
    wr32(p, static_cast<uint32_t>(v));
    wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

struct header1 {
    uint32_t size;
    uint8_t compmode;
    uint8_t encmode;
    uint64_t checksum;
};

header1 read_header1(const unsigned char* p) { return header1{rd32(p + 2), p[6], p[7], rd64(p + 8)}; }

// The first h bytes of a buffer: a file's own first piece when it is a two-part concatenation
// whose first part has exactly h bytes (how compress builds its results), else a slice.
void split(const fileref& src, uint32_t h, fileref& head, fileref& payload) {
    if (src.numchildren() == 2 && src.getchild(0).size() == h) {
        head = src.getchild(0);
        payload = src.getchild(1);
        return;
    }
    head.newslice32(src, 0, h);
    payload.newslice32(src, h, src.size() - h);
}

fileref payload_of(const fileref& src, uint32_t h) {
    fileref head, payload;
    split(src, h, head, payload);
    return payload;
}

// Bytes of a file for reading: its own buffer when contiguous, else a filemem copy held in keep.
const unsigned char* bytes_of(const fileref& f, fileref& keep) {
    keep = f;
    keep.tomemory();
    static const unsigned char none = 0;  // the libraries want a pointer even for no bytes
    const unsigned char* p = keep.getconstbuf();
    // A memory file without bytes (its may-fail allocation failed) must not pass for a buffer.
    if (p == nullptr && keep.size() != 0) file_error::raise("%s has no buffer to read", keep.image().c_str());
    return p != nullptr ? p : &none;
}

// A new filemem of n bytes in out for a decompressor to fill: its buffer, a dummy for no bytes
// (the libraries want a pointer), null when the memory could not be had.
unsigned char* output_of(fileref& out, uint32_t n) {
    static unsigned char none = 0;
    out.newmem_mayfail(n);
    return n != 0 ? out.getbuf() : &none;
}

// The LZO1X-1 work area of the calling thread. Kept for the thread's life instead of allocated
// per call: at 128 KiB a fresh block is an mmap and 32 page faults, which costs more than
// compressing a small buffer. The compressor clears the dictionary itself on every call.
unsigned char* lzo_work_area() {
    struct area {
        unsigned char* p = nullptr;
        ~area() { std::free(p); }
    };
    thread_local area a;
    if (a.p == nullptr) a.p = static_cast<unsigned char*>(std::calloc(1, lzo_workmem));
    return a.p;
}

// Output room of the calling thread for LZO buffers whose worst case is at most
// lzo_scratch_limit bytes: the compressor writes there, and only a result worth keeping is
// copied out, into a block of its own length. A buffer that does not compress (random or
// enciphered data) so costs no allocation, and the common small buffer no 64 KiB block.
constexpr uint64_t lzo_scratch_limit = 262144;

// The room for n bytes of output of src. It is placed half a page away from src modulo 4 KiB:
// when the output sits a few bytes past the input modulo 4 KiB, the processor takes each load of
// a copied literal run for one depending on the store just made, and the copy of incompressible
// data runs five times slower.
unsigned char* lzo_scratch(uint64_t n, const unsigned char* src) {
    struct area {
        unsigned char* p = nullptr;
        uint64_t n = 0;
        ~area() { std::free(p); }
    };
    thread_local area a;
    if (a.n < n) {
        std::free(a.p);
        const uint64_t want = (n + 65535) / 65536 * 65536;  // grows in whole 64 KiB steps
        a.p = static_cast<unsigned char*>(std::malloc(want + 4096));
        a.n = a.p != nullptr ? want : 0;
    }
    if (a.p == nullptr) return nullptr;
    const uintptr_t off = (reinterpret_cast<uintptr_t>(src) + 2048 - header1_size - reinterpret_cast<uintptr_t>(a.p)) & 4095;
    return a.p + off;
}

// zlib streams kept per thread: setting up a deflate stream allocates and touches about 270 KiB
// (window, hash chains), which costs more than compressing a 4 KiB buffer. A stream is reset
// between buffers, so each buffer is still one complete zlib stream, byte for byte what
// compress2 and uncompress2 give. Streams go with their thread.
struct zstreams {
    z_stream def[11] = {};  // by level + 1 (level -1 is zlib's default)
    bool def_ready[11] = {};
    z_stream inf = {};
    bool inf_ready = false;
    ~zstreams() {
        for (int i = 0; i < 11; ++i)
            if (def_ready[i]) deflateEnd(&def[i]);
        if (inf_ready) inflateEnd(&inf);
    }
};

zstreams& thread_zstreams() {
    thread_local zstreams z;
    return z;
}

// compress2 on this thread's stream for the level.
int zlib_deflate(unsigned char* dst, uLongf* dlen, const unsigned char* src, uLong slen, int level) {
    if (level < -1 || level > 9) return Z_STREAM_ERROR;
    zstreams& z = thread_zstreams();
    z_stream& s = z.def[level + 1];
    bool& ready = z.def_ready[level + 1];
    if (!ready) {
        s = z_stream{};
        if (deflateInit(&s, level) != Z_OK) return Z_MEM_ERROR;
        ready = true;
    } else if (deflateReset(&s) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    // Room and input both fit 32 bits here (the callers' sizes are 32-bit).
    s.next_in = const_cast<Bytef*>(src);
    s.avail_in = static_cast<uInt>(slen);
    s.next_out = dst;
    s.avail_out = static_cast<uInt>(*dlen);
    const int r = deflate(&s, Z_FINISH);
    *dlen = s.total_out;
    return r == Z_STREAM_END ? Z_OK : r == Z_OK ? Z_BUF_ERROR : r;
}

// uncompress2 on this thread's inflate stream: Z_OK when the whole stream decoded, Z_BUF_ERROR
// when the output had no room left, Z_DATA_ERROR for a damaged or unfinished stream; *slen
// becomes the input consumed, *dlen the bytes written.
int zlib_inflate(unsigned char* dst, uLongf* dlen, const unsigned char* src, uLong* slen) {
    zstreams& z = thread_zstreams();
    z_stream& s = z.inf;
    if (!z.inf_ready) {
        s = z_stream{};
        if (inflateInit(&s) != Z_OK) return Z_MEM_ERROR;
        z.inf_ready = true;
    } else if (inflateReset(&s) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    s.next_in = const_cast<Bytef*>(src);
    s.avail_in = static_cast<uInt>(*slen);
    s.next_out = dst;
    s.avail_out = static_cast<uInt>(*dlen);
    int r = inflate(&s, Z_FINISH);
    *slen -= s.avail_in;
    *dlen = s.total_out;
    if (r == Z_STREAM_END) return Z_OK;
    if (r == Z_NEED_DICT) return Z_DATA_ERROR;
    // Out of input with room left is an unfinished stream; out of room is a buffer error.
    if (r == Z_BUF_ERROR || r == Z_OK) return s.avail_out != 0 ? Z_DATA_ERROR : Z_BUF_ERROR;
    return r;
}

bool lzo_ready() {
    static const bool ok = lzo_init() == LZO_E_OK;
    return ok;
}

// Copies at most 32 key bytes out of the key file; the copy is wiped when it goes.
struct key_bytes {
    unsigned char b[32] = {};
    explicit key_bytes(const fileref& key) {
        const uint32_t n = std::min<uint32_t>(key.size(), sizeof b);
        if (n != 0) key->getslice(0, n, b);
    }
    ~key_bytes() { OPENSSL_cleanse(b, sizeof b); }
    key_bytes(const key_bytes&) = delete;
    key_bytes& operator=(const key_bytes&) = delete;
};

void trace_data(const char* fmt, int32_t mode, const fileref& data) {
    hashcode h;
    lowhash::hash_fileref(h, data);
    const ustring img = h.image();
    if (mode >= 0)
        debug::log(dbg(), fmt, mode, static_cast<int32_t>(data.size()), img.c_str());
    else
        debug::log(dbg(), fmt, static_cast<int32_t>(data.size()), img.c_str());
    if (dump_cipher() && !data.isnull()) data->hexdump(false, "cipher data");
}

}  // namespace

ustring fileref::encmode_name(int32_t enc) {
    if (const char* n = bufcipher::name(enc)) return ustring(n);
    if (enc == encmode_none) return ustring("none");
    return ustring::format("Unknown encmode(%d)", enc);
}

const evp_cipher_st* fileref::cipher_for_mode(int32_t enc) {
    if (enc < encmode_aes_128_ecb || enc > encmode_aes_256_cbc) {
        debug::assert_fail("false", __FILE__, __LINE__);
        return nullptr;
    }
    return bufcipher::cipher(enc);
}

void fileref::init_header(unsigned char* hdr, const void* src, uint32_t n, int32_t compmode, int32_t enc) {
    wr16(hdr, 1);
    wr32(hdr + 2, n);
    hdr[6] = static_cast<unsigned char>(compmode);
    hdr[7] = static_cast<unsigned char>(enc);
    wr64(hdr + 8, no_checksums() ? 0 : checksum64(src, static_cast<int32_t>(n)));
}

// ---- compression ----

bool fileref::compress(int32_t percent, int32_t level, int32_t mode, int32_t enc, bool& compressed, fileref key) {
    compressed = false;
    if (tomemory_first()) {
        tomemory();
    } else if (!isnull() && !contiguous()) {
        // Room for the whole buffer in one block, so the copy never moves.
        const uint64_t block = (static_cast<uint64_t>(size()) / 65536 + 1) * 65536;
        fileref list;
        list.newfilelist_sized(static_cast<int32_t>(std::min<uint64_t>(block, 0x7FFFFFFF)));
        list.append_file(*this);
        *this = std::move(list);
    }

    const int32_t level_in = level;
    if (level == 0) level = -1;
    if (mode == compmode_default) mode = compmode_lzo;
    if (mode == compmode_format2 && enc != encmode_none) mode = compmode_none;
    if (mode == compmode_none && enc == encmode_none) return true;

    // Put back when the encipherment fails, so that the handle never holds a header naming a
    // cipher that was not applied.
    const fileref source = *this;
    int32_t res;
    uint32_t h;
    switch (mode) {
        case compmode_none: res = 0; h = 0; break;
        case compmode_zlib: res = zlib_compress(percent, level, enc); h = 0; break;
        case compmode_lzo: res = lzo_compress(percent, enc); h = header1_size; break;
        case compmode_format2: res = compose_format2(); h = format2_size; break;
        default:
            debug::log(dbg(), "compress: unknown compressmode: %d", mode);
            return false;
    }
    compressed = res > 0;
    if (res < 0) {
        debug::assert_fail("res >= 0", __FILE__, __LINE__);
        debug::error(dbg(), "fileref::compress(%d,%d,%d,%d) on %d bytes failed with code %d", percent, level_in, mode,
                     enc, static_cast<int32_t>(size()), res);
        return false;
    }
    if (res == 0) {
        if (fail_when_not_worth()) return false;
        if (enc == encmode_none) {
            if (compose_format2() != 1) {
                debug::error(dbg(), "filref::compress() tweak failed");
                return false;
            }
            return true;
        }
        compose_encrypted(enc);
        h = header1_size;
    }
    if (enc == encmode_none) return true;

    const uint32_t n = size();
    if (n <= h) debug::assert_fail("(unsigned)src.size() > headersize", __FILE__, __LINE__);
    fileref head, payload;
    split(*this, h, head, payload);
    fileref mem;
    mem.newmem(n + h + 32);
    if (h != 0) head->getslice(0, h, mem.getbuf());
    fileref dst;
    dst.newslice32(mem, h, n + 32);
    if (trace_cipher()) trace_data("encrypt IN, mode=%d, size=%d, h=%s", enc, payload);
    const int32_t r = payload.encrypt(dst, enc, std::move(key));
    if (r < 0) {
        debug::error(dbg(), "fileref::compress failed encryption with res=%d", r);
        *this = source;
        compressed = false;
        return false;
    }
    if (trace_cipher()) trace_data("encrypt OUT, size=%d, h=%s", -1, dst);
    newslice32(mem, 0, h + dst.size());
    return true;
}

int32_t fileref::zlib_compress(int32_t percent, int32_t level, int32_t enc) {
    if (enc != encmode_none) return -1;
    fileref keep;
    const unsigned char* src = bytes_of(*this, keep);
    const uint32_t s = size();
    const uint32_t w = s > 0xFFFD ? 6 : 2;
    // 64-bit, so that a large buffer's limit does not wrap; never more room than zlib can use.
    uint64_t m = (static_cast<uint64_t>(w) + s) * static_cast<uint32_t>(percent) / 100;
    if (m <= w) return 0;
    m = std::min<uint64_t>(m, w + compressBound(s));
    if (m > 0x7FFFFFFF) return 0;
    fileref out;
    out.newmem(static_cast<uint32_t>(m));
    unsigned char* dst = out.getbuf();
    if (w == 2) {
        wr16(dst, s);
    } else {
        wr16(dst, 0);
        wr32(dst + 2, s);
    }
    uLongf dlen = static_cast<uLongf>(m - w);
    if (zlib_deflate(dst + w, &dlen, src, s, level) != Z_OK) return 0;
    if (s < 11) debug::assert_fail("srcsize >= 11", __FILE__, __LINE__);
    if (s <= 20)
        debug::log(dbg(), "zlib_compress: srcsize=%ld, dstsize=%ld, srcwidth=%d", static_cast<int32_t>(s),
                   static_cast<int32_t>(dlen), static_cast<int32_t>(w));
    // Two or fewer size bytes of 1 or 2 would read as layouts 1 and 2.
    if (s <= 10) return -1;
    newslice32(out, 0, static_cast<uint32_t>(dlen) + w);
    return 1;
}

int32_t fileref::lzo_compress(int32_t percent, int32_t enc) {
    fileref keep;
    const unsigned char* src = bytes_of(*this, keep);
    const uint32_t s = size();
    const uint64_t m = static_cast<uint64_t>(s) * static_cast<uint32_t>(percent) / 100;
    if (m <= header1_size) return 0;
    const uint64_t worst = static_cast<uint64_t>(s) + s / 16 + 83;  // LZO1X worst case plus the header
    // Small buffers go through the thread's scratch room; larger ones straight into their block,
    // rounded up to whole 64 KiB unless the debug word asks otherwise.
    const bool via_scratch = worst <= lzo_scratch_limit;
    uint64_t cap = worst;
    if (!via_scratch && !tomemory_first()) cap = (cap / 65536 + 1) * 65536;
    fileref out;
    unsigned char* wrk = lzo_work_area();
    unsigned char* dst = nullptr;
    if (via_scratch) {
        dst = lzo_scratch(cap, src);
    } else {
        if (cap <= 0x7FFFFFFF) out.newmem_mayfail(static_cast<uint32_t>(cap));
        dst = out.getbuf();
    }
    if (dst == nullptr || wrk == nullptr || !lzo_ready()) {
        debug::log(dbg(), "lzo_compress: allocate failed: srcp %p, dstp %p", static_cast<const void*>(src),
                   static_cast<void*>(dst));
        return -4;
    }
    lzo_uint dlen = static_cast<lzo_uint>(cap - header1_size);
    const int r = lzo1x_1_compress(src, s, dst + header1_size, &dlen, wrk);
    if (dlen > 0xffffffffu) debug::assert_fail("dstsize <= 0xffffffff", __FILE__, __LINE__);
    if (trace_lzo())
        debug::log(dbg(), "fileref::lzo_compress srcsize=%ld, dstsize=%ld, headersize=%d, maxdstsize=%lu",
                   static_cast<int32_t>(s), static_cast<int32_t>(dlen), static_cast<int32_t>(header1_size),
                   static_cast<uint32_t>(std::min<uint64_t>(m, 0xFFFFFFFF)));
    if (r != LZO_E_OK) {
        debug::log(dbg(), "lzo_compress: compress failed: %d", r);
        return -1;
    }
    if (dlen > cap - header1_size) {
        debug::log(dbg(), "lzo_compress: compress overran dst buffer!");
        return -2;
    }
    if (header1_size + dlen > m) return 0;
    const uint32_t total = header1_size + static_cast<uint32_t>(dlen);
    if (via_scratch) {
        out.newmem_mayfail(total);
        unsigned char* kept = out.getbuf();
        if (kept == nullptr) {
            debug::log(dbg(), "lzo_compress: allocate failed: srcp %p, dstp %p", static_cast<const void*>(src),
                       static_cast<void*>(kept));
            return -4;
        }
        std::memcpy(kept + header1_size, dst + header1_size, dlen);
        dst = kept;
    }
    init_header(dst, src, s, compmode_lzo, enc);
    if (out.size() == total)
        *this = std::move(out);
    else
        newslice32(out, 0, total);
    return 1;
}

int32_t fileref::compose_format2() {
    fileref prefix, cat;
    prefix.newmem_copy(format2_prefix, format2_size);
    cat.newcat(2);
    cat.append_file(prefix);
    cat.append_file(*this);
    *this = std::move(cat);
    return 1;
}

int32_t fileref::compose_encrypted(int32_t enc) {
    fileref keep;
    const unsigned char* src = bytes_of(*this, keep);
    fileref head, cat;
    head.newmem(header1_size);
    init_header(head.getbuf(), src, size(), compmode_none, enc);
    cat.newcat(2);
    cat.append_file(head);
    cat.append_file(keep);
    *this = std::move(cat);
    return 1;
}

// ---- encipherment ----

namespace {

int32_t cipher_pass(bool encrypt, const fileref& src, fileref& dst, int32_t enc, const fileref& key) {
    if (enc < fileref::encmode_none || enc > fileref::encmode_aes_256_cbc)
        debug::assert_fail("enc >= 0 && enc <= encmode_aes_256_cbc", __FILE__, __LINE__);
    const bool known = fileref::cipher_for_mode(enc) != nullptr;
    const bool keyok = bufcipher::keysize(enc) >= 0 && key.size() == static_cast<uint32_t>(bufcipher::keysize(enc));
    if (!keyok) debug::assert_fail("key.size() == enckeysize[enc]", __FILE__, __LINE__);
    // A key of another length would have the cipher read past it or use part of it.
    if (!known || !keyok) return bufcipher::init_failed;

    const uint32_t n = src.size();
    const uint64_t need = static_cast<uint64_t>(n) + 16;
    if (dst.isnull()) {
        if (need > 0x7FFFFFFF) return -1;
        dst.newmem(static_cast<uint32_t>(need));
    }
    unsigned char* out = dst.getbuf();
    if (dst.size() < need || out == nullptr) return -1;

    // A contiguous source and key are read in place; others are copied first.
    fileref keep;
    const unsigned char* in = src.contiguous() && (src.getconstbuf() != nullptr || n == 0) ? src.getconstbuf()
                                                                                          : bytes_of(src, keep);
    int64_t total = 0;
    int32_t r;
    if (const unsigned char* k = key.contiguous() ? key.getconstbuf() : nullptr) {
        r = bufcipher::run(encrypt, enc, k, in, n, out, total);
    } else {
        const key_bytes kb(key);
        r = bufcipher::run(encrypt, enc, kb.b, in, n, out, total);
    }
    if (r != bufcipher::ok) return r;
    if (total > static_cast<int64_t>(need)) {
        debug::error(dbg(),
                     encrypt ? "fileref::encrypt TOT too large: SRC=%d bytes, DST=%d bytes, TOT=%d, MIN=%d"
                             : "fileref::decrypt TOT too large: SRC=%d bytes, DST=%d bytes, TOT=%d, MIN=%d",
                     static_cast<int32_t>(n), static_cast<int32_t>(dst.size()), static_cast<int32_t>(total),
                     static_cast<int32_t>(need));
        return -6;
    }
    const int32_t before = static_cast<int32_t>(dst.size());
    if (total != before) {  // a destination of exactly the output's length already is the result
        fileref cut;
        cut.newslice32(dst, 0, static_cast<uint32_t>(total));
        dst = std::move(cut);
    }
    return before;
}

}  // namespace

int32_t fileref::encrypt(fileref& dst, int32_t enc, fileref key) { return cipher_pass(true, *this, dst, enc, key); }

int32_t fileref::decrypt(fileref& dst, int32_t enc, fileref key) { return cipher_pass(false, *this, dst, enc, key); }

// ---- reading back ----

bool fileref::uncompress(fileref key) {
    tomemory();
    const uint32_t n = size();
    if (isnull() || n < 2) {
        debug::log(dbg(), "uncompress error: src size too small: %d < %d", static_cast<int32_t>(n),
                   static_cast<int32_t>(isnull() ? header1_size : 2));
        return false;
    }
    const unsigned char* p = getconstbuf();
    const uint16_t layout = rd16(p);
    // The result is built here and handed to this handle only when every step succeeded.
    fileref work = *this;
    int32_t enc = encmode_none;
    int32_t cmode;
    if (layout == 1) {
        if (n < header1_size) {
            debug::log(dbg(), "uncompress error: src size too small: %d < %d", static_cast<int32_t>(n),
                       static_cast<int32_t>(header1_size));
            return false;
        }
        const header1 hdr = read_header1(p);
        if (hdr.compmode == compmode_zlib) {
            debug::log(dbg(), "uncompress error: new format cannot be zlib");
            return false;
        }
        enc = hdr.encmode;
        if (enc > encmode_aes_256_cbc) {
            // The byte comes from the buffer, which may be damaged: refused, never an assertion.
            debug::log(dbg(), "uncompress error: unknown encryption mode %d", enc);
            return false;
        }
        if (enc != encmode_none) {
            if (key.isnull()) {
                debug::log(dbg(), "fileref::ucompress: encryption mode=%d, yet no decrypt key provided", enc);
                return false;
            }
            if (key.size() != static_cast<uint32_t>(enckeysize[enc])) {
                debug::log(dbg(), "fileref::ucompress: encryption mode=%d, decryption key length = %d bytes, not %d",
                           enc, static_cast<int32_t>(key.size()), enckeysize[enc]);
                return false;
            }
            const uint32_t plen = n - header1_size;
            if (plen == 0 || plen % 16 != 0) {
                debug::log(dbg(), "uncompress error: enciphered payload of %d bytes is not a whole number of blocks",
                           static_cast<int32_t>(plen));
                return false;
            }
            fileref mem, data, dst;
            mem.newmem(n + 48);
            std::memcpy(mem.getbuf(), p, header1_size);
            mem.getbuf()[7] = encmode_none;  // the copy holds the plain payload
            data.newslice32(*this, header1_size, plen);
            dst.newslice32(mem, header1_size, n + 32);
            if (trace_cipher()) trace_data("decrypt IN, mode=%d, size=%d, h=%s", enc, data);
            const int32_t r = data.decrypt(dst, enc, std::move(key));
            if (r < 0) {
                debug::log(dbg(), "fileref::uncompress(format=%d, encmode=%d, size=%d, headersize=%d) failed decryption with res=%d",
                           1, enc, static_cast<int32_t>(n), static_cast<int32_t>(header1_size), r);
                return false;
            }
            if (trace_cipher()) trace_data("Decrypt OUT, size=%d, h=%s", -1, dst);
            work.newslice32(mem, 0, header1_size + dst.size());
        }
        cmode = hdr.compmode;
    } else if (layout == 2) {
        cmode = compmode_format2;
    } else {
        cmode = compmode_zlib;
    }

    int32_t res;
    switch (cmode) {
        case compmode_none: res = work.decrypt_only(); break;
        case compmode_zlib: res = work.zlib_uncompress(); break;
        case compmode_lzo: res = work.lzo_uncompress(); break;
        case compmode_format2: res = work.uncompress_format2(); break;
        default:
            debug::log(dbg(), "uncompress: unknown compressmode: %d", cmode);
            res = 0;
            break;
    }
    if (res < 0) debug::log(dbg(), "fileref::uncompress(%d,%d) failed with %d", enc, cmode, res);
    if (res != 1) return false;
    *this = std::move(work);
    return true;
}

int32_t fileref::decrypt_only() {
    const uint32_t n = size();
    unsigned char hb[header1_size];
    if (n < header1_size) {
        debug::assert_fail("src.size() >= (int)sizeof(header)", __FILE__, __LINE__);
        return -1;
    }
    fbase->getslice(0, header1_size, hb);
    const header1 hdr = read_header1(hb);
    if (hdr.compmode != compmode_none) {
        debug::assert_fail("header.compmode == 0", __FILE__, __LINE__);
        return -1;
    }
    fileref payload = payload_of(*this, header1_size);
    // A stored payload is the source itself: any other length is a damaged or cut buffer.
    if (payload.size() != hdr.size) {
        debug::log(dbg(), "decrypt_only: size mismatch! (%lu != %lu)", payload.size(), hdr.size);
        return -1;
    }
    if (hdr.checksum != 0 && !no_checksums()) {
        fileref keep;
        const uint64_t c = checksum64(bytes_of(payload, keep), static_cast<int32_t>(hdr.size));
        if (c != hdr.checksum) {
            debug::log(dbg(), "decrypt_only: CHECKSUM mismatch! (%016I64x != %016I64x)", c, hdr.checksum);
            return -1;
        }
    }
    *this = std::move(payload);
    return 1;
}

int32_t fileref::zlib_uncompress() {
    fileref keep;
    const unsigned char* p = bytes_of(*this, keep);
    const uint32_t n = size();
    uint32_t s = 0, off = 2;
    if (n >= 2) s = rd16(p);
    if (s == 0) off = 6;
    if (n < off) {
        debug::log(dbg(), "zlib_uncompress: src size too small: %d < %d", static_cast<int32_t>(n),
                   static_cast<int32_t>(off));
        return -1;
    }
    if (off == 6) s = rd32(p + 2);
    const uint32_t slen = n - off;
    if (s > uncompress_limit || s > slen * zlib_max_ratio) {
        debug::log(dbg(), "zlib_uncompress: size %lu cannot come out of %lu compressed bytes", s, slen);
        return -1;
    }
    fileref out;
    unsigned char* dst = output_of(out, s);
    uLongf dlen = s;
    uLong srclen = slen;
    const int zr = dst != nullptr ? zlib_inflate(dst, &dlen, p + off, &srclen) : Z_MEM_ERROR;
    if (zr != Z_OK || dlen != s) {
        debug::log(dbg(), "zlib_uncompress: uncompress failed: %d, dstsize=%ld, savesize=%ld", zr,
                   static_cast<int32_t>(dst != nullptr ? dlen : 0), static_cast<int32_t>(s));
        return -1;
    }
    *this = std::move(out);
    return 1;
}

int32_t fileref::lzo_uncompress() {
    fileref keep;
    const unsigned char* p = bytes_of(*this, keep);
    const uint32_t n = size();
    if (n < header1_size) {
        debug::log(dbg(), "uncompress error: src size too small: %d < %d", static_cast<int32_t>(n),
                   static_cast<int32_t>(header1_size));
        return -1;
    }
    const header1 hdr = read_header1(p);
    if (hdr.compmode != compmode_lzo) return -1;
    const uint32_t s = hdr.size;
    const uint32_t slen = n - header1_size;
    if (s > uncompress_limit || s > slen * lzo_max_ratio + lzo_max_slack) {
        debug::log(dbg(), "lzo_uncompress: size %lu cannot come out of %lu compressed bytes", s, slen);
        return -2;
    }
    fileref out;
    unsigned char* dst = output_of(out, s);
    lzo_uint dlen = s;
    int r = LZO_E_OUT_OF_MEMORY;
    if (dst != nullptr && lzo_ready()) r = lzo1x_decompress_safe(p + header1_size, slen, dst, &dlen, nullptr);
    if (r != LZO_E_OK || dlen != s) {
        debug::log(dbg(), "lzo_uncompress: uncompress failed! code=%d, srcsize=%ld, dstsize=%ld, lzo_dstsize=%ld", r,
                   static_cast<int32_t>(slen), static_cast<int32_t>(s),
                   static_cast<int32_t>(dst != nullptr ? dlen : 0));
        return -2;
    }
    if (hdr.checksum != 0 && !no_checksums()) {
        const uint64_t c = checksum64(dst, static_cast<int32_t>(s));
        if (c != hdr.checksum) {
            debug::log(dbg(), "lzo_uncompress: CHECKSUM mismatch! (%016I64x != %016I64x)", c, hdr.checksum);
            return -3;
        }
    }
    *this = std::move(out);
    return 1;
}

int32_t fileref::uncompress_format2() {
    unsigned char pre[format2_size] = {};
    const uint32_t n = size();
    if (n >= format2_size) fbase->getslice(0, format2_size, pre);
    // Outside data: a wrong or cut prefix is refused, never asserted.
    if (n < format2_size || std::memcmp(pre, format2_prefix, format2_size) != 0) {
        debug::log(dbg(), "uncompress error: bad prefix of layout 2 (%d bytes)", static_cast<int32_t>(n));
        return -1;
    }
    *this = payload_of(*this, format2_size);
    return 1;
}

int32_t fileref::is_encrypted() const {
    if (isnull() || !contiguous()) return -1;
    const uint32_t n = size();
    const unsigned char* p = getconstbuf();
    if (n < 2 || p == nullptr) return -2;
    int32_t e;
    switch (rd16(p)) {
        case 1:
            if (n < header1_size) return -2;
            e = p[7];
            break;
        case 2: return encmode_none;
        case 3:
            if (n < 4) return -2;
            e = p[3];
            break;
        default:
            debug::log(dbg(), "Unknown format in is_encrypted: %lu", static_cast<uint32_t>(rd16(p)));
            return -3;
    }
    return e > encmode_aes_256_cbc ? -4 : e;
}
