#include "util/chunktype.h"

#include <cstdio>
#include <cstdlib>

#include "diag/debug.h"

namespace {

const char* const kindnames[8] = {"empty", "atomic", "rwheader", "recipe8", "extatomic", nullptr, "recipe2", "recipe4"};

// The kind's name or the fallback, then the flags' texts in their fixed order.
ustring type_text(unsigned kind, bool dir, bool enc, bool hints, const ustring& unknown) {
    const char* name = tchunktype::kindname(kind);
    ustring s = name != nullptr ? ustring(name) : unknown;
    if (dir) s += "(dir)";
    if (enc) s += "(encrypted)";
    if (hints) s += "(hints)";
    return s;
}

// The older form's byte to (kind, directory, encrypted), shared by both newer forms.
struct parts {
    uint8_t kind;
    bool dir;
    bool enc;
};
parts split_chunktype(chunktype c) noexcept {
    const uint8_t b = c.value();
    if (b == 0) return {tchunktype::atomic, false, true};
    if (b == 5) return {tchunktype::empty, false, false};
    return {static_cast<uint8_t>(b & 7), c.isdir(), false};
}

// The newer forms' kind and directory flag to the older byte.
chunktype join_chunktype(unsigned kind, bool dir) noexcept {
    if (!tchunktype::validkind(kind)) {
        debug::assert_fail("false", __FILE__, __LINE__);
        return chunktype(0);
    }
    uint8_t b = kind == tchunktype::empty ? 5 : static_cast<uint8_t>(kind);
    if (dir) {
        if (kind == tchunktype::atomic || kind == tchunktype::recipe8 || kind == tchunktype::recipe2 ||
            kind == tchunktype::recipe4)
            b |= chunktype::dirbit;
        else
            debug::assert_fail("false", __FILE__, __LINE__);
    }
    return chunktype(b);
}

bool dir_allowed(unsigned kind) noexcept {
    return kind == tchunktype::atomic || kind == tchunktype::recipe8 || kind == tchunktype::recipe2 ||
           kind == tchunktype::recipe4;
}

}  // namespace

// ---- chunktype

int32_t chunktype::elemsize() const noexcept {
    switch (kind()) {
        case 3: return 28;
        case 6: return 22;
        case 7: return 24;
        default: return -1;
    }
}

void chunktype::setdir() noexcept {
    if (isanycomposite())
        v_ |= dirbit;
    else
        debug::assert_fail("false", __FILE__, __LINE__);
}

ustring chunktype::image() const {
    if (v_ == 0) return ustring("encrypted");
    const char* s = "unknown";
    const unsigned low = v_ & 7;
    if (low == 1)
        s = "atomic";
    else if (v_ == 2)
        s = "rwheader";
    else if (v_ == 5)
        s = "empty";
    else if (v_ == 4)
        s = "extatomic";
    else if (low == 6)
        s = "recipe2";
    else if (low == 7)
        s = "recipe4";
    else if (low == 3)
        s = "recipe8";
    ustring t(s);
    if (isdir()) t += "(dir)";
    return t;
}

// ---- tchunktype

const char* tchunktype::kindname(unsigned k) noexcept { return validkind(k) ? kindnames[k] : nullptr; }

tchunktype::tchunktype(tunivchunktype u) noexcept {
    const uint16_t val = u.value();
    if ((val & 0xE0) != 0) {
        debug::assert_fail("(val & 0xE0) == 0", __FILE__, __LINE__);
        return;
    }
    v_ = static_cast<uint8_t>(val & 0x1F);
    if (val & tunivchunktype::dirflag) v_ |= dirflag;
    if (val & tunivchunktype::encflag) v_ |= encflag;
    if (val & tunivchunktype::hintsflag) v_ |= hintsflag;
}

tchunktype tchunktype::fromchunktype(chunktype c) noexcept {
    const parts p = split_chunktype(c);
    return tchunktype(static_cast<uint8_t>(p.kind | (p.dir ? dirflag : 0) | (p.enc ? encflag : 0)));
}

tchunktype tchunktype::fromtext(const char* text) noexcept {
    unsigned v = 0;
    if (text == nullptr || std::sscanf(text, "%u", &v) != 1) return tchunktype();
    return tchunktype(static_cast<uint8_t>(v & 0xFF));
}

void tchunktype::setdir() noexcept {
    if (dir_allowed(kind()))
        v_ |= dirflag;
    else
        debug::assert_fail("false", __FILE__, __LINE__);
}

void tchunktype::sethints() noexcept {
    if (!isanycomposite() && !isdiratomic()) debug::assert_fail("isanycomposite() || isdiratomic()", __FILE__, __LINE__);
    v_ |= hintsflag;
}

int32_t tchunktype::elemsize() const noexcept {
    switch (kind()) {
        case recipe8: return 28;
        case recipe2: return 22;
        case recipe4: return 24;
        default: return -1;
    }
}

ustring tchunktype::image() const {
    return type_text(kind(), isdir(), isencrypted(), ishints(), ustring::format("unknown(%x)", v_));
}

chunktype tchunktype::tochunktype() const noexcept { return join_chunktype(kind(), isdir()); }

tunivchunktype tchunktype::touniv() const noexcept {
    uint16_t u = kind();
    if (isdir()) u |= tunivchunktype::dirflag;
    if (isencrypted()) u |= tunivchunktype::encflag;
    if (ishints()) u |= tunivchunktype::hintsflag;
    return tunivchunktype(u);
}

// ---- tunivchunktype

tunivchunktype tunivchunktype::fromchunktype(chunktype c) noexcept {
    const parts p = split_chunktype(c);
    return tunivchunktype(static_cast<uint16_t>(p.kind | (p.dir ? dirflag : 0) | (p.enc ? encflag : 0)));
}

void tunivchunktype::setdir() noexcept {
    if (dir_allowed(kind()))
        v_ |= dirflag;
    else
        debug::assert_fail("false", __FILE__, __LINE__);
}

void tunivchunktype::sethints() noexcept {
    if (!isanycomposite() && !isdiratomic()) debug::assert_fail("isanycomposite() || isdiratomic()", __FILE__, __LINE__);
    v_ |= hintsflag;
}

ustring tunivchunktype::image() const {
    return type_text(kind(), isdir(), isencrypted(), ishints(), ustring::format("unknown(%d)", static_cast<int>(v_)));
}

chunktype tunivchunktype::tochunktype() const noexcept {
    if (isencrypted()) debug::assert_fail("false", __FILE__, __LINE__);
    return join_chunktype(kind(), isdir());
}

// ---- tchunkinfo

void tchunkinfo::encode(unsigned char* out) const noexcept {
    out[0] = static_cast<unsigned char>(size_);
    out[1] = static_cast<unsigned char>(size_ >> 8);
    out[2] = static_cast<unsigned char>(size_ >> 16);
    out[3] = static_cast<unsigned char>(size_ >> 24);
    out[4] = type_.value();
}

tchunkinfo tchunkinfo::decode(const unsigned char* in) noexcept {
    const uint32_t size = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                          static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    return tchunkinfo(size, tchunktype(in[4]));
}

ustring tchunkinfo::image() const { return ustring::format("[size=%u kind=%s]", size_, type_.image().c_str()); }
