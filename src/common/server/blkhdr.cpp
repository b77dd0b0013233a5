#include "server/blkhdr.h"

#include <openssl/rand.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "server/accounts.h"
#include "server/timeutil.h"
#include "strings/datetime.h"
#include "util/lebytes.h"
#include "util/sha1.h"

using lebytes::get32;
using lebytes::get64;
using lebytes::put32;
using lebytes::put64;

// ---- blknumber ----

void blknumber::write(unsigned char* out) const noexcept {
    std::memcpy(out, hash.data(), hashcode::size);
    put64(out + 20, dirIndex);
    put32(out + 28, branchType);
    put32(out + 32, timestamp);
}

blknumber blknumber::read(const unsigned char* in) noexcept {
    blknumber n;
    n.hash = hashcode::from_bytes(in);
    n.dirIndex = get64(in + 20);
    n.branchType = get32(in + 28);
    n.timestamp = get32(in + 32);
    return n;
}

const char* blknumber::branchName(uint32_t kind) {
    static const char* const names[] = {"child", "backup split", "directory split", "access split"};
    return kind < 4 ? names[kind] : nullptr;
}

namespace {

// Reads a hexadecimal number the way "%x" does: leading blanks, an optional "0x"; 0 when no digit.
uint64_t read_hex(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

uint64_t read_dec(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + uint64_t(s[i] - '0');
    return v;
}

}  // namespace

bool blknumber::parse(const ustring& text) {
    std::vector<std::string> items;
    std::string cur;
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p == ',') {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    items.push_back(cur);
    *this = blknumber();
    if (items.size() < 3) {
        debug::assert_check(debug::current(), false, "items.size() >= 3", __FILE__, __LINE__);
        return false;
    }
    if (!hashcode::parse(items[0].data(), items[0].size(), hash)) hash = hashcode::null;
    branchType = static_cast<uint32_t>(read_hex(items[1]));
    dirIndex = read_hex(items[2]);
    if (items.size() > 3) timestamp = static_cast<uint32_t>(read_dec(items[3]));
    return true;
}

ustring blknumber::text() const {
    ustring t = ustring::format("%s,%#x,%#I64x", hash.image().c_str(), branchType, dirIndex);
    if (timestamp != 0) t += ustring::format(",%u", timestamp);
    return t;
}

ustring blknumber::parentIdText() const {
    const char* kind = branchName(branchType);
    ustring k = kind != nullptr ? ustring(kind) : ustring::format("unknown type(%x)", branchType);
    return ustring::format("ParentId: %s  branchType: %s  dirIndex: %I64x  timestamp: %u", hash.image().c_str(), k.c_str(),
                           dirIndex, timestamp);
}

hashcode blknumber::hashOfText() const {
    const ustring t = text();
    hashcode h;
    lowhash::hash_buffer(h, t.c_str(), t.bytelength());
    return h;
}

blknumber blknumber::child(uint32_t kind, uint64_t index) const {
    blknumber c;
    c.hash = hashOfText();
    c.dirIndex = index;
    c.branchType = kind;
    c.timestamp = static_cast<uint32_t>(timeutil::now32());
    return c;
}

// ---- blkname ----

bool operator==(const blkname& x, const blkname& y) noexcept { return std::memcmp(x.b, y.b, blkname::size) == 0; }
bool operator<(const blkname& x, const blkname& y) noexcept { return std::memcmp(x.b, y.b, blkname::size) < 0; }

bool blkname::isNull() const noexcept {
    for (unsigned char c : b)
        if (c != 0) return false;
    return true;
}

void blkname::clear() noexcept { std::memset(b, 0, size); }
void blkname::setMax() noexcept { std::memset(b, 0xFF, size); }

bool blkname::setbin(const void* data, size_t len) {
    clear();
    if (data == nullptr || len > size) {
        debug::error(debug::current(), "blkname::setbin  Invalid parameters");
        return false;
    }
    std::memcpy(b, data, len);
    return true;
}

bool blkname::setText(const char* text) {
    clear();
    if (text == nullptr) return true;
    const size_t n = std::strlen(text);
    std::memcpy(b, text, n < size ? n : size - 1);
    return n < size;
}

void blkname::setNumber(uint64_t v) { setText(ustring::format("%#63I64x", v).c_str()); }

uint64_t blkname::number() const noexcept {
    std::string s(reinterpret_cast<const char*>(b), length());
    return read_hex(s);
}

void blkname::increment() noexcept {
    for (int i = size - 2; i >= 0; --i)
        if (++b[i] != 0) return;
}

void blkname::decrement() noexcept {
    for (int i = size - 2; i >= 0; --i)
        if (b[i]-- != 0) return;
}

size_t blkname::length() const noexcept {
    const void* z = std::memchr(b, 0, size);
    return z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - b) : size;
}

bool blkname::hasSlash() const noexcept { return std::memchr(b, '/', size) != nullptr; }

ustring blkname::text() const {
    size_t n = length();
    if (n > size - 1) n = size - 1;
    return ustring(reinterpret_cast<const char*>(b), static_cast<int>(n));
}

ustring blkname::image() const {
    std::string s;
    for (int i = 0; i < 8; ++i)
        if (b[i] >= 33 && b[i] <= 125) s += static_cast<char>(b[i]);
    s += " (";
    char h[8];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(h, sizeof h, " %02x", b[i]);
        s += h;
    }
    s += ")";
    return ustring(s);
}

// ---- location ----

ustring blklocation::text() const {
    const accounts::privilege_record owner = accounts::privilege_record::read(b + hashcode::size);
    return ustring::format("location: %s,  %s", hash().image().c_str(), owner.privilegeText().c_str());
}

// ---- blkhdr ----

uint32_t blkhdr::field32(uint32_t off) const noexcept { return off + 4 <= size ? get32(b_ + off) : 0; }
uint64_t blkhdr::field64(uint32_t off) const noexcept { return off + 8 <= size ? get64(b_ + off) : 0; }
void blkhdr::setfield32(uint32_t off, uint32_t v) noexcept {
    if (off + 4 <= size) put32(b_ + off, v);
}
void blkhdr::setfield64(uint32_t off, uint64_t v) noexcept {
    if (off + 8 <= size) put64(b_ + off, v);
}

blkname blkhdr::name() const noexcept {
    blkname n;
    std::memcpy(n.b, b_ + off_blkname, blkname::size);
    return n;
}

void blkhdr::clear() noexcept { std::memset(b_, 0, size); }

bool blkhdr::copyOut(void* out) const noexcept {
    if (out == nullptr) return false;
    std::memcpy(out, b_, size);
    return true;
}

bool blkhdr::load(const void* image, size_t avail) {
    if (image == nullptr || avail < size) {
        clear();
        return false;
    }
    std::memcpy(b_, image, size);
    if (!valid()) {
        clear();
        return false;
    }
    return true;
}

namespace {
// Offset field of each area number 1-8.
constexpr uint32_t area_offsets[9] = {0,
                                      blkhdr::off_name,
                                      blkhdr::off_hash,
                                      blkhdr::off_user,
                                      blkhdr::off_stat,
                                      blkhdr::off_text,
                                      blkhdr::off_ulblk,
                                      blkhdr::off_nlblk,
                                      blkhdr::off_rhlblk};
}  // namespace

uint32_t blkhdr::areaSize(int area) const noexcept {
    if (area == area_header) return size;
    return area >= 1 && area <= 8 ? field32(area_offsets[area] + 4) : 0;
}

uint32_t blkhdr::areaOffset(int area) const noexcept { return area >= 1 && area <= 8 ? field32(area_offsets[area]) : 0; }

bool blkhdr::valid() const noexcept {
    if (field32(off_sob) != sob_mark || field32(off_version) > current_version) return false;
    const uint32_t hs = field32(off_hdrsize), ts = field32(off_totalsize);
    if (hs == 0 || hs > fixed_block_size || ts == 0 || ts > fixed_block_size) return false;
    const blknumber n = id();
    if (!n.valid() || field64(off_createtime) == 0) return false;
    for (uint32_t off : {uint32_t(off_ulblk), uint32_t(off_user), uint32_t(off_stat)})
        if (field32(off) == 0 || field32(off + 4) == 0) return false;
    // In 64 bits: two 32-bit fields from outside must not wrap past the block's end.
    for (int a = 1; a <= 8; ++a)
        if (uint64_t(areaOffset(a)) + areaSize(a) > fixed_block_size) return false;
    return true;
}

void blkhdr::newUniqueId() {
    uint32_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = static_cast<uint32_t>(uclock::now());
    const ustring t = ustring::format("unique id %lx %x", static_cast<uint32_t>(timeutil::now32()), r);
    hashcode h;
    lowhash::hash_buffer(h, t.c_str(), t.bytelength());
    std::memcpy(b_ + off_uniqueid, h.data(), hashcode::size);
}

bool blkhdr::build(uint32_t ulblk, uint32_t nlblk, uint32_t rhlblk, uint32_t user, uint32_t stat, uint32_t text,
                   uint32_t name, uint32_t hash) {
    clear();
    const uint64_t used = uint64_t(size) + ulblk + nlblk + rhlblk + user + stat + text + name + hash;
    if (used >= fixed_block_size) {
        // The areas would not fit the block: no header is made for it.
        debug::assert_check(debug::current(), false, "szused < (int) fixed_block_size", __FILE__, __LINE__);
        return false;
    }
    setfield32(off_sob, sob_mark);
    setfield32(off_version, current_version);
    setfield32(off_hdrsize, size);
    setfield32(off_totalsize, fixed_block_size);
    setfield32(off_type, 0);
    setfield32(off_flags, 1);
    const int64_t ms = uclock::wall_ms();
    setfield64(off_createtime, uint64_t(ms / 1000) * 10000000u + uint64_t(ms % 1000) * 10000u + datetime::unix_epoch);
    newUniqueId();
    uint32_t at = size;
    auto place = [&](uint32_t off, uint32_t sz, bool always) {
        if (!always && sz == 0) return;
        setfield32(off, at);
        setfield32(off + 4, sz);
        at += sz;
    };
    place(off_ulblk, ulblk, true);
    place(off_nlblk, nlblk, false);
    place(off_rhlblk, rhlblk, false);
    place(off_user, user, true);
    place(off_text, text, true);
    place(off_stat, stat, true);
    place(off_name, name, false);
    place(off_hash, hash, false);
    setfield32(off_spareoffset, at);
    setfield32(off_sparesize, fixed_block_size - at);
    return true;
}

void blkhdr::setName(const blkname& name, const blklocation& parent) {
    std::memcpy(b_ + off_blkname, name.b, blkname::size);
    const int64_t ms = uclock::wall_ms();
    setfield64(off_namestamp, uint64_t(ms / 1000) * 10000000u + uint64_t(ms % 1000) * 10000u + datetime::unix_epoch);
    std::memcpy(b_ + off_parent, parent.b, blklocation::size);
}

void blkhdr::lines(bool stream, void (*sink)(void*, const char*), void* user) const {
    auto out = [&](const ustring& l) { sink(user, l.c_str()); };
    auto loc = [&](uint32_t off) {
        blklocation l;
        std::memcpy(l.b, b_ + off, blklocation::size);
        return l.text();
    };
    auto date = [&](uint32_t off) { return datetime(field64(off)).to_string(true); };
    out("Block Header:");
    out(ustring::format("  sob:                %#x", field32(off_sob)));
    out(ustring::format("  version:            %#x", field32(off_version)));
    out(ustring::format("  hdrSize:            %#x\t(%d)", field32(off_hdrsize), static_cast<int>(field32(off_hdrsize))));
    out(ustring::format("  totalSize:          %#x\t(%d)", field32(off_totalsize), static_cast<int>(field32(off_totalsize))));
    out(ustring::format("  type:               %#x", field32(off_type)));
    out(ustring::format("  flags:              %#x", field32(off_flags)));
    out(ustring::format("  id:                 %s", id().parentIdText().c_str()));
    out(ustring::format(stream ? "  blkidHash hash:     %s" : "  blkidHash:          %s",
                        hashcode::from_bytes(b_ + off_blkidhash).image().c_str()));
    out(ustring::format("  blkname:            %s", name().text().c_str()));
    out(ustring::format("  blknameStamp:       %s", date(off_namestamp).c_str()));
    out(ustring::format("  unique id:          %s", hashcode::from_bytes(b_ + off_uniqueid).image().c_str()));
    out(ustring::format("  parent:             %s", loc(off_parent).c_str()));
    out(ustring::format("  treetop:            %s", loc(off_treetop).c_str()));
    out(ustring::format("  createTime:         %s", date(off_createtime).c_str()));
    out(ustring::format("  childCntr:          %s", std::to_string(field64(off_childcntr)).c_str()));
    const struct {
        const char* fmt;
        uint32_t off;
    } areas[] = {{"  ulBlkListOffset:    %d\t\tulBlkListSize:\t%d", off_ulblk},
                 {"  nlBlkListOffset:    %d\t\tnlBlkListSize:\t%d", off_nlblk},
                 {"  rhlBlkListOffset:   %d\t\trhlBlkListSize:\t%d", off_rhlblk},
                 {"  userListOffset:     %d\t\tuserListSize:\t%d", off_user},
                 {"  textListOffset:     %d\t\ttextListSize:\t%d", off_text},
                 {"  statListOffset:     %d\t\tstatListSize:\t%d", off_stat},
                 {"  nameListOffset:     %d\t\tnameListSize:\t%d", off_name},
                 {"  hashListOffset:     %d\t\thashListSize:\t%d", off_hash}};
    for (const auto& a : areas)
        out(ustring::format(a.fmt, static_cast<int>(field32(a.off)), static_cast<int>(field32(a.off + 4))));
    for (int i = 0; i < 4; ++i)
        out(ustring::format("  ReservedOffset[%d]: %d\t\tReservedSize:\t%d", i, static_cast<int>(field32(off_reserved + 8 * i)),
                            static_cast<int>(field32(off_reserved + 8 * i + 4))));
    out(ustring::format("  SpareOffset:        %u\t\tSpareSize:\t%u", field32(off_spareoffset), field32(off_sparesize)));
}

void blkhdr::print(std::ostream& os) const {
    lines(true, [](void* u, const char* l) { *static_cast<std::ostream*>(u) << l << "\n"; }, &os);
}

void blkhdr::print() const {
    lines(false, [](void*, const char* l) { debug::trace(debug::current(), "%s", l); }, nullptr);
}

// ---- block paths ----

namespace {
ustring server_form(const std::string& t) {
    ustring p;
    if (!t.empty()) p.append_server_path(t.c_str());
    if (p == ustring("/")) p = ustring();
    return p;
}
}  // namespace

ustring blkpath_prefix(const ustring& path, int count) {
    const std::string s(path.c_str(), path.bytelength());
    int n = 0;
    for (char c : s) n += c == '/' ? 1 : 0;
    if (s.empty() || n < count) return ustring();
    if (count == n) return path;
    size_t p = 0;
    for (int i = 0; i < count; ++i) {
        const size_t from = s[p] == '/' ? p + 1 : p;
        const size_t q = s.find('/', from);
        if (q == std::string::npos) {
            // A path whose separators do not sit where the count needs them: no prefix.
            debug::assert_check(debug::current(), false, "p!=0", __FILE__, __LINE__);
            return ustring();
        }
        p = q;
    }
    return server_form(s.substr(0, p));
}

ustring blkpath_parent(const ustring& path) {
    const std::string s(path.c_str(), path.bytelength());
    const size_t q = s.rfind('/');
    if (q == std::string::npos || q == 0) return ustring();
    return server_form(s.substr(0, q));
}

void blkpath_set(ustring& path, const ustring& text) { path = server_form(std::string(text.c_str(), text.bytelength())); }
