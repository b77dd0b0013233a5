#include "chunks/compelem.h"

#include "diag/debug.h"

namespace {

uint64_t get_le(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

compelem::compelem(chunktype ct) : width_(offset_width(ct)) {
    buf_.newmem(static_cast<uint32_t>(hashcode::size + width_));
    buf_->clear();
}

int32_t compelem::offset_width(chunktype ct) {
    switch (ct.kind()) {
        case chunktype::recipe2: return 2;
        case chunktype::recipe4: return 4;
        case chunktype::recipe8: return 8;
        default:
            debug::error(debug::current(), "ctype is not a recognized composite type: %s", ct.image().c_str());
            debug::assert_fail("false", __FILE__, __LINE__);
            return 0;
    }
}

chunktype compelem::composite_type_for(int64_t maxoffset) {
    if (maxoffset <= 0xFFFF) return chunktype(chunktype::recipe2);
    if (maxoffset <= 0xFFFFFFFFLL) return chunktype(chunktype::recipe4);
    return chunktype(chunktype::recipe8);
}

hashcode compelem::gethash() const {
    unsigned char b[hashcode::size];
    buf_->getslice(0, hashcode::size, b);
    return hashcode::from_bytes(b);
}

void compelem::sethash(const hashcode& h) { buf_->setslice(0, hashcode::size, h.data()); }

uint64_t compelem::rawoffset() const {
    unsigned char b[8];
    buf_->getslice(hashcode::size, static_cast<uint32_t>(width_), b);
    return get_le(b, width_);
}

uint64_t compelem::getoffset() const {
    if (width_ != 2 && width_ != 4 && width_ != 8) {
        debug::assert_fail("false", __FILE__, __LINE__);
        return 0;
    }
    const uint64_t v = rawoffset();
    return width_ == 8 ? v & ~(1ULL << 63) : v;
}

bool compelem::setoffset(uint64_t offset, bool childatomic) {
    if (width_ != 2 && width_ != 4 && width_ != 8) return false;
    const uint64_t limit = width_ == 2 ? 0xFFFFULL : width_ == 4 ? 0xFFFFFFFFULL : 0x7FFFFFFFFFFFFFFFULL;
    if (offset > limit) {
        // A cut offset would point the child's end into some other child's data.
        debug::error(debug::current(), "compelem::setoffset offset %I64u does not fit %d bytes", offset, width_);
        return false;
    }
    const uint64_t v = width_ == 8 && childatomic ? offset | 1ULL << 63 : offset;
    unsigned char b[8];
    for (int i = 0; i < width_; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    buf_->setslice(hashcode::size, static_cast<uint32_t>(width_), b);
    return true;
}

bool compelem::childisatomic() const { return width_ == 8 && (rawoffset() >> 63) != 0; }

bool compelem::read(const fileref& data, uint32_t& pos) {
    const uint64_t n = hashcode::size + static_cast<uint64_t>(width_);
    if (data.isnull() || static_cast<uint64_t>(pos) + n > data.size()) return false;
    buf_ = data.getslice_ref(pos, static_cast<uint32_t>(n));
    pos += static_cast<uint32_t>(n);
    return true;
}
