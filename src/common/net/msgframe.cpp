#include "net/msgframe.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "util/lebytes.h"
#include "util/rollhash.h"

namespace msgframe {

namespace {

using namespace lebytes;

debug* dbg() { return debug::current(); }

constexpr uint32_t word8_offset = 20;  // header word 8 as an argument offset

uint32_t padcount(uint32_t flags) { return (flags & msgflag::pad_mask) >> msgflag::pad_shift; }

bool data_allowed(uint64_t n, uint32_t max_data) {
    if (n > 0xFFFFFFFFu) return false;
    if (max_data != 0) return n <= max_data;
    return message::checkmaxmessagedatasize(static_cast<uint32_t>(n));
}

// Turns a partly read message into the failure a receiver hands back.
message fail(message m, uint8_t kind, bool keep_word8) {
    m.setflags(msgflag::E | msgflag::R);
    m.seterror(msgerr::recvfailed);
    m.setkind(kind);
    if (!keep_word8) m.header().setarg32(word8_offset, 0);
    if (kind == kind_integrity) m.prefix().seq = integrity_failure_seq;
    return m;
}

}  // namespace

uint32_t version_word(uint32_t privilege, uint32_t serverbuf) noexcept {
    uint32_t w = privilege | version_bits::compression;
    if (serverbuf != 0) {
        const uint64_t units = (uint64_t(serverbuf) + version_bits::buffer_unit / 2) / version_bits::buffer_unit;
        w |= static_cast<uint32_t>(units % 256) << version_bits::buffer_shift;
    }
    return w;
}

uint32_t scramble_key(uint32_t serial, double seq) noexcept {
    uint8_t b[8];
    uint64_t bits;
    std::memcpy(&bits, &seq, sizeof bits);
    put64(b, bits);
    return rollhash::table[(serial ^ get32(b)) & 0xFF];
}

// The word passes read and write 32-bit words in place; on a little-endian host a word is its
// bytes as they lie, so the loops are plain loads and stores the compiler can widen.
namespace {
inline uint32_t load32(const uint8_t* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    } else {
        return get32(p);
    }
}
inline void store32(uint8_t* p, uint32_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &w, 4);
    else
        put32(p, w);
}
}  // namespace

uint32_t xorwords(const uint8_t* p, size_t n) noexcept {
    uint32_t x = 0;
    const size_t words = n / 4;
    for (size_t i = 0; i < words; ++i) x ^= load32(p + 4 * i);
    return x;
}

uint32_t scramble(uint8_t* p, size_t n, uint32_t key) noexcept {
    uint32_t x = 0;
    const size_t words = n / 4;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = load32(p + 4 * i) ^ key;
        store32(p + 4 * i, w);
        x ^= w;
    }
    return x;
}

uint32_t descramble(uint8_t* p, size_t n, uint32_t key) noexcept {
    uint32_t x = 0;
    const size_t words = n / 4;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = load32(p + 4 * i);
        x ^= w;
        store32(p + 4 * i, w ^ key);
    }
    return x;
}

// ---- sending

void checkcompression(const message& m, uint32_t threshold) {
    if ((m.flags() & msgflag::P) != 0) return;
    const uint32_t d = m.datasize();
    const uint32_t limit = threshold != 0 ? threshold : message::maxmessagedatasize();
    if (limit >= d) return;
    bool compressed = false;
    fileref& data = m.data();
    const int32_t percent = static_cast<int32_t>(uint64_t(limit) * 100 / d);
    if (data.compress(percent, fileref::compmax, fileref::compmode_zlib, fileref::encmode_none, compressed, fileref())) {
        m.setflags(msgflag::P);
        return;
    }
    debug::error(dbg(), "sock::checkcompression failed datasize=%d %s", static_cast<int32_t>(d), m.image().c_str());
}

bool encode(const message& m, const sendopts& opts, fileref& out, uint32_t& length) {
    out.clear();
    length = 0;
    m.makebody();
    if (opts.compress) checkcompression(m, opts.threshold);
    const fileref& data = m.data();
    const uint32_t d = data.isnull() ? 0 : data.size();
    const uint32_t pad = (4 - d % 4) % 4;
    const uint64_t padded = uint64_t(d) + pad;
    if (!data_allowed(padded, 0)) {
        debug::error(dbg(), "sock::send message data too large datasize=%d %s", static_cast<int32_t>(padded),
                     m.image().c_str());
        return false;
    }

    const msgheader& hdr = m.header();
    const uint32_t framing = (hdr.flags & msgflag::X) != 0 ? max_framing : prefix_size + header_size;
    const uint64_t total = uint64_t(framing) + padded;
    if (total + length_size > 0x7FFFFFFFu) {
        debug::error(dbg(), "sock::send message exceeds buffer msgsize=%I64u datasize=%d", total,
                     static_cast<int32_t>(padded));
        return false;
    }
    fileref buf;
    buf.newmem(static_cast<uint32_t>(total + length_size));
    uint8_t* const frame = buf.getbuf();
    uint8_t* const msgp = frame + length_size;
    put32(frame, static_cast<uint32_t>(total));
    m.write_wire(msgp);

    // The pad count travels in the copy; the message keeps its own flags.
    const uint32_t flags = (hdr.flags & ~msgflag::pad_mask) | (pad << msgflag::pad_shift);
    put32(msgp + prefix_size + 4, flags);
    if (d != 0) data->getslice(0, d, msgp + framing);
    std::memset(msgp + framing + d, 0, pad);

    if (opts.scramble) {
        const msgprefix& pre = m.prefix();
        const uint32_t check =
            scramble(msgp + prefix_size, static_cast<size_t>(total - prefix_size), scramble_key(pre.serial, pre.seq));
        put32(msgp, check);
    }
    out = std::move(buf);
    length = static_cast<uint32_t>(total);
    return true;
}

// ---- receiving

message failure(uint8_t kind, uint32_t oserror) {
    message m(0);
    m = fail(m, kind, false);
    m.header().setarg32(word8_offset, oserror);
    return m;
}

message decode(fileref bytes, const ipaddr& from, recvstate& st) {
    const uint32_t n = bytes.isnull() ? 0 : bytes.size();
    if (n < prefix_size) {
        debug::trace(dbg(), "sock::recv header too short nbytes=%u", n);
        return failure(kind_recvfailed, 0);
    }
    if (!bytes.contiguous()) bytes.tomemory();
    uint8_t* const p = bytes.getbuf();

    message m(0);
    msg* body = m.makebody();
    body->prefix = msgprefix::read(p);
    const size_t after = n - prefix_size;
    uint8_t* const rest = p + prefix_size;

    if (!st.detected) {
        st.scramble = body->prefix.checkword == xorwords(rest, after);
        st.detected = true;
    }
    bool scrambled = false;
    uint32_t check = 0;
    if (st.scramble && !st.tls) {
        check = descramble(rest, after, scramble_key(body->prefix.serial, body->prefix.seq));
        scrambled = true;
    }
    body->info.peer = from;

    if (after < header_size) {
        debug::trace(dbg(), "sock::recv body too short nbytes=%u", n);
        return fail(m, kind_recvfailed, false);
    }
    body->header = msgheader::read(rest);
    const uint32_t pad = padcount(body->header.flags);
    uint32_t used = header_size;
    if ((body->header.flags & msgflag::X) != 0) {
        if (after - used < extension_size) {
            debug::trace(dbg(), "sock::recv extra too short nbytes=%u", n);
            return fail(m, kind_recvfailed, false);
        }
        body->ext = msgextension::read(rest + used);
        used += extension_size;
    }

    const uint32_t r = static_cast<uint32_t>(after - used);
    if (r > 0) {
        if (r <= pad) {
            debug::error(dbg(), "sock::recv, RECVERROR: Short packet %u <= %u", r, pad);
            return fail(m, kind_integrity, true);
        }
        body->data = bytes.getslice_ref(prefix_size + used, r - pad);
    }

    bool checked = false;
    if (st.crc) {
        const uint32_t span = (body->header.flags & msgflag::C) != 0 ? used : static_cast<uint32_t>(after);
        check = static_cast<uint32_t>(crc32(0L, rest, span));
        checked = true;
    } else if (scrambled) {
        checked = true;
    }
    if (checked && check != body->prefix.checkword) {
        debug::warning(dbg(), "sock::recv RECV_CRC_ERROR %x != %x %s", check, body->prefix.checkword,
                       m.image().c_str());
        return fail(m, kind_integrity, true);
    }

    if ((body->header.flags & msgflag::P) != 0) {
        if (!body->data.isnull() && body->data.size() != 0 && !body->data.uncompress(fileref())) {
            // Damaged compressed data is refused like a check mismatch, never handed out as data.
            debug::error(dbg(), "sock::recv uncompress failed datasize=%u %s", body->data.size(), m.image().c_str());
            body->data.clear();
            return fail(m, kind_integrity, true);
        }
        body->header.flags &= ~msgflag::P;
    }
    return m;
}

// ---- finding frames

uint64_t largest_frame(uint32_t max_data) noexcept {
    uint64_t d = max_data;
    if (d == 0) {
        d = message::maxmessagedatasize();
        if (message::fluxendtime() > 0) d = std::max<uint64_t>(d, message::fluxmaxmessagedatasize());
    }
    return length_size + max_framing + d;
}

framescan scan(const uint8_t* p, size_t n, uint32_t max_data) noexcept {
    framescan s;
    if (n < length_size) return s;
    s.length = static_cast<int32_t>(get32(p));
    if (s.length < 0 || (s.length > static_cast<int32_t>(max_framing) &&
                         !data_allowed(static_cast<uint32_t>(s.length) - max_framing, max_data))) {
        s.status = framescan::bad;
        return s;
    }
    s.need = length_size + static_cast<uint64_t>(s.length);
    s.status = n >= s.need ? framescan::whole : framescan::more;
    return s;
}

framescan framereader::next(const fileref& buf, uint32_t off, uint32_t n, fileref& out) const {
    if (uint64_t(off) + n > buf.size() || (n != 0 && !buf.contiguous())) {
        debug::assert_check(dbg(), false, "off + n <= buf.size()", "msgframe", __LINE__);
        return framescan{framescan::bad, 0, length_size};
    }
    const framescan s = scan(n != 0 ? buf.getconstptr(off) : nullptr, n, max_data_);
    if (s.status == framescan::whole) out = buf.getslice_ref(off + length_size, static_cast<uint32_t>(s.length));
    return s;
}

// ---- tracing

void trace(const message& m, const char* direction, const ustring& where) {
    const uint32_t x = xflag[1];
    if ((x & 3) == 0 || m.isnull()) return;
    const uint8_t* hash = m.header().args;
    const bool nullhash = std::all_of(hash, hash + 20, [](uint8_t b) { return b == 0; });
    if ((x & 1) == 0 && (!nullhash || m.requestcode() == 1)) return;
    const char* arrow = "--";
    if (direction != nullptr && std::strcmp(direction, "send") == 0) arrow = "->";
    if (direction != nullptr && std::strcmp(direction, "recv") == 0) arrow = "<-";
    char head[16];
    std::snprintf(head, sizeof head, "%02x%02x%02x%02x%02x...", hash[0], hash[1], hash[2], hash[3], hash[4]);
    debug::log(dbg(), "TRACE: %-2s %-4s (%s) %s %s", arrow, direction != nullptr ? direction : "", head, where.c_str(),
               m.image().c_str());
}

}  // namespace msgframe
