#include "server/stripeinfo.h"

#include <cstring>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "util/lebytes.h"

namespace {

void check(bool cond, const char* expr, int line) {
    if (!cond) debug::assert_check(debug::current(), false, expr, "stripeinfo", line);
}

using namespace lebytes;

bool in_range(const char* test, long value, long lo, long hi) {
    if (value >= lo && value <= hi) return true;
    debug::error(debug::current(), "%s value = %ld out of range %ld .. %ld", test, value, lo, hi);
    return false;
}

}  // namespace

// ---- parity group

parityelem::parityelem(uint16_t maxentries, uint8_t mode, uint8_t kind)
    : placemode_(mode), skind_(kind), pmax_(maxentries) {
    check(maxentries > 0 && maxentries <= 8, "maxentries() > 0 && maxentries() <= 8", __LINE__);
}

tstripeid parityelem::operator[](size_t index) const {
    check(index < size_t(+pcount_), "index < size_t(+pcount)", __LINE__);
    return index < members() ? tstripeid(ids_[index]) : tstripeid();
}

bool parityelem::contains(tstripeid id) const noexcept {
    for (size_t i = 0; i < members(); ++i)
        if (ids_[i] == id.value()) return true;
    return false;
}

bool parityelem::validate() const {
    bool ok = true;
    ok = in_range("PARITYELEM::validate placemode", placemode_, 0, 6) && ok;
    ok = in_range("PARITYELEM::validate skind", skind_, 0, 13) && ok;
    ok = in_range("PARITYELEM::validate pmax", pmax_, 0, 8) && ok;
    ok = in_range("PARITYELEM::validate pcount", pcount_, 0, pmax_) && ok;
    return ok;
}

bool operator==(const parityelem& a, const parityelem& b) noexcept {
    if (a.placemode_ != b.placemode_ || a.skind_ != b.skind_ || a.pcount_ != b.pcount_) return false;
    for (size_t i = 0; i < a.members(); ++i)
        if (a.ids_[i] != b.ids_[i]) return false;
    return true;
}

void parityelem::add(tstripeid id) {
    if (contains(id)) {
        debug::warning(debug::current(), "parityelem::add parity group already contains stripeid=%s %s", id.image().c_str(),
                       image().c_str());
        return;
    }
    check(+pcount_ < 8, "+pcount < 8", __LINE__);
    check(+pcount_ < +pmax_, "+pcount < +pmax", __LINE__);
    if (pcount_ >= slots || pcount_ >= pmax_) return;
    ids_[pcount_++] = id.value();
}

bool parityelem::remove(tstripeid id) {
    size_t n = members();
    for (size_t i = 0; i < n; ++i) {
        if (ids_[i] != id.value()) continue;
        debug::trace(debug::current(), "parityelem::remove removing %s from %s", id.image().c_str(), image().c_str());
        for (size_t j = i; j + 1 < n; ++j) ids_[j] = ids_[j + 1];
        check(+pcount_ > 0, "+pcount > 0", __LINE__);
        ids_[n - 1] = 0;
        pcount_ = static_cast<uint16_t>(n - 1);
        debug::trace(debug::current(), "parityelem::remove removed %s from %s", id.image().c_str(), image().c_str());
        return true;
    }
    debug::error(debug::current(), "parityelem::remove stripe %s not found in %s", id.image().c_str(), image().c_str());
    return false;
}

int parityelem::canaddparity(uint16_t count, uint8_t mode, uint8_t kind, tstripeid id) const {
    if (kind != skind_) return 0;
    if (placemode_ != 0 && placemode_ != mode) return 0;
    if (contains(id)) {
        debug::warning(debug::current(), "parityelem::canaddparity parity group already contains stripeid=%s %s",
                       id.image().c_str(), image().c_str());
        return 2;
    }
    return pcount_ < count ? 1 : 0;
}

ustring parityelem::image() const {
    ustring out = ustring::format("[kind=%s mode=%s max=%d count=%d", tstripekind(skind_).shortname(),
                                  placemode::image(placemode_), int(pmax_), int(pcount_));
    if (members() > 0) {
        out += " group {";
        for (size_t i = 0; i < members(); ++i) {
            if (i > 0) out += " ";
            out += tstripeid(ids_[i]).image();
        }
        out += "}";
    }
    out += "]";
    return out;
}

void parityelem::write(uint8_t* out) const noexcept {
    for (size_t i = 0; i < slots; ++i) put64(out + 8 * i, ids_[i]);
    out[64] = placemode_;
    out[65] = skind_;
    put16(out + 66, pcount_);
    put16(out + 68, pmax_);
}

parityelem parityelem::read(const uint8_t* in) noexcept {
    parityelem p;
    for (size_t i = 0; i < slots; ++i) p.ids_[i] = get64(in + 8 * i);
    p.placemode_ = in[64];
    p.skind_ = in[65];
    p.pcount_ = get16(in + 66);
    p.pmax_ = get16(in + 68);
    return p;
}

// ---- stripe information

tstripeinfo::tstripeinfo(tstripeid id, uint8_t kind, tnodeid node, uint8_t disknum, uint32_t word86)
    : id_(id.value()), skind_(kind), nodeid_(node.value()), disknum_(disknum), state_(tstripestate::ready),
      word86_(word86) {}

tstripeinfo::tstripeinfo(tstripeid id, uint8_t kind, tnodeid node, uint8_t disknum, uint32_t word86,
                         const parityelem& parity)
    : tstripeinfo(id, kind, node, disknum, word86) {
    parity_ = parity;
}

bool tstripeinfo::validate() const {
    bool ok = true;
    ok = in_range("tstripeinfo::validate skind", skind_, 0, 13) && ok;
    ok = in_range("tstripeinfo::validate disknum", disknum_, 0, 16) && ok;
    ok = in_range("tstripeinfo::validate stripestate", state_, 0, 7) && ok;
    ok = parity_.validate() && ok;
    return ok;
}

bool stripelistitem::validate() const {
    if (tstripeinfo::validate()) return true;
    debug::error(debug::current(), "stripelistitem::validate errors found in stripe %s", id().image().c_str());
    return false;
}

bool tstripeinfo::isnull() const noexcept {
    return id_ == 0 && nodeid_ == tnodeid::none_value && skind_ == 0 && parity_.skind() == 0 && parity_.pcount() == 0;
}

bool tstripeinfo::hasparitycount(uint16_t n) const noexcept {
    if (n == 0 || !kind().issafe()) return true;
    return parity_.pcount() == n;
}

tstripekind tstripeinfo::safekind() const {
    tstripekind k = kind();
    if ((k >= 1 && k <= 8) || k == 12 || k == 13) return k;
    check(k.isparity(), "isparity()", __LINE__);
    return tstripekind(parity_.skind());
}

void tstripeinfo::makeparity(uint8_t safekind, uint8_t mode, uint16_t maxentries) {
    check(kind().isparity(), "skind.isparity()", __LINE__);
    check(tstripekind(safekind).issafe(), "otherkind.issafe()", __LINE__);
    parity_ = parityelem(maxentries, mode, safekind);
}

void tstripeinfo::makesafe(uint8_t paritykind, uint8_t mode) {
    check(tstripekind(paritykind).isparity(), "otherkind.isparity()", __LINE__);
    check(kind().issafe(), "skind.issafe()", __LINE__);
    parity_ = parityelem(8, mode, paritykind);
}

void tstripeinfo::addparity(const tstripeinfo& paritystripe) {
    check(kind().issafe(), "skind.issafe()", __LINE__);
    check(paritystripe.kind().isparity(), "paritystripe.isparity()", __LINE__);
    parity_.add(paritystripe.id());
}

void tstripeinfo::addsafe(tstripeinfo& safestripe) {
    check(kind().isparity(), "skind.isparity()", __LINE__);
    parity_.add(safestripe.id());
    safestripe.addparity(*this);
}

int tstripeinfo::canaddparity(uint16_t count, uint8_t mode, uint8_t k, tstripeid id, bool force) const {
    check(kind().isparity(), "skind.isparity()", __LINE__);
    if (!(state_ == tstripestate::online || state_ == tstripestate::restarting || force)) return 0;
    return parity_.canaddparity(count, mode, k, id);
}

void tstripeinfo::activate() { activated_ = static_cast<uint32_t>(uclock::wall() / uclock::ns_per_sec); }

void tstripeinfo::cleartail() noexcept {
    word86_ = 0;
    std::memset(reserved_, 0, sizeof reserved_);
}

ustring tstripeinfo::image() const {
    return ustring::format("[%s %s %s node=%s disk=%d activated=%u flags=[%s] parity=%s]", id().image().c_str(),
                           kind().shortname(), tstripestate::image(state_), nodeid().image().c_str(), int(disknum_),
                           activated_, tstripeflags::image(flags_).c_str(), parity_.image().c_str());
}

void tstripeinfo::write(uint8_t* out) const noexcept {
    put64(out, id_);
    out[8] = skind_;
    put32(out + 9, nodeid_);
    out[13] = disknum_;
    out[14] = flags_;
    out[15] = state_;
    parity_.write(out + 16);
    put32(out + 86, word86_);
    put32(out + 90, activated_);
    std::memcpy(out + 94, reserved_, reserved_size);
}

tstripeinfo tstripeinfo::read(const uint8_t* in) noexcept {
    tstripeinfo s;
    s.id_ = get64(in);
    s.skind_ = in[8];
    s.nodeid_ = get32(in + 9);
    s.disknum_ = in[13];
    s.flags_ = in[14];
    s.state_ = in[15];
    s.parity_ = parityelem::read(in + 16);
    s.word86_ = get32(in + 86);
    s.activated_ = get32(in + 90);
    std::memcpy(s.reserved_, in + 94, reserved_size);
    return s;
}

fileref tstripeinfo::todata() const {
    fileref f;
    f.newmem(wire_size);
    write(f->getbuf());
    return f;
}

bool tstripeinfo::fromdata(fileref& f) {
    if (f.size64() != fileoffset(wire_size)) {
        check(false, "f.size() == sizeof(*this)", __LINE__);
        return false;
    }
    uint8_t b[wire_size];
    f->getslice(0, wire_size, b);
    *this = read(b);
    f.clear();
    return true;
}
