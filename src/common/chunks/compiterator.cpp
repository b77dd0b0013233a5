#include "chunks/compiterator.h"

#include <atomic>
#include <bit>
#include <type_traits>
#include <cstring>

#include "chunks/compelem.h"
#include "diag/debug.h"

namespace {
std::atomic<const direlem_reader*> dirreader{nullptr};
}

void compiterator::set_direlem_reader(const direlem_reader* r) { dirreader.store(r, std::memory_order_release); }

compiterator::compiterator(tchunktype kind, const fileref& data) : kind_(kind), data_(data) {
    if (!kind.isanycomposite() && !kind.isdiratomic())
        debug::assert_fail("kind.isanycomposite() || kind.isdiratomic()", __FILE__, __LINE__);
    if (kind.isanycomposite()) width_ = compelem::offset_width(kind.tochunktype());
    size_ = data_.size();
    if (data_.contiguous()) buf_ = data_.getconstbuf();
}

bool compiterator::fail(int64_t elemsize) {
    debug::trace(debug::current(), "compiterator::operator++ bad elemsize=%u in chunk %s",
                 static_cast<uint32_t>(elemsize), image().c_str());
    ended_ = damaged_ = true;
    return false;
}

bool compiterator::step() {
    if (ended_) return false;
    if (index_ + 1 >= hashcount_) off_ = nextoff_;
    if (off_ >= size_) {
        ended_ = true;
        return false;
    }
    int64_t elemsize;
    bool newelem = true;
    if (kind_.isdiratomic()) {
        if (index_ + 1 < hashcount_) {
            ++index_;  // the same element's next hash
            elemsize = 0;
            newelem = false;
        } else {
            const direlem_reader* r = dirreader.load(std::memory_order_acquire);
            if (r == nullptr) {
                debug::trace(debug::current(), "compiterator::operator++ no reader of directory elements in chunk %s",
                             image().c_str());
                ended_ = true;
                return false;
            }
            uint32_t size = 0, extra = 0;
            if (!r->layout(data_, off_, size, extra)) return fail(0);
            hashcount_ = static_cast<uint8_t>(extra + 1);
            index_ = 0;
            elemsize = size;
            if (hashcount_ == 0) debug::assert_fail("hashcount >= 1", __FILE__, __LINE__);
        }
    } else if (width_ != 0) {
        elemsize = hashcode::size + width_;
    } else {
        debug::assert_fail("kind.isanycomposite()", __FILE__, __LINE__);
        elemsize = -1;
    }
    const int64_t next = static_cast<int64_t>(nextoff_) + elemsize;
    nextoff_ = static_cast<uint32_t>(next);
    // A new element must move the walk forward: one of size 0 would be read again for ever.
    if (hashcount_ != 0 && elemsize <= static_cast<int64_t>(size_) && next >= 0 &&
        next <= static_cast<int64_t>(size_) && (!newelem || elemsize > 0))
        return true;
    return fail(elemsize);
}

const hashcode* compiterator::slowhash() {
    cur_ = hashcode::null;
    if (nextoff_ > size_) {
        debug::assert_fail("nextoffset <= (unsigned)data.size()", __FILE__, __LINE__);
        return &cur_;
    }
    if (kind_.isdiratomic()) {
        const direlem_reader* r = dirreader.load(std::memory_order_acquire);
        if (r == nullptr || !r->hash(data_, off_, index_, cur_)) cur_ = hashcode::null;
        return &cur_;
    }
    if (static_cast<uint64_t>(off_) + hashcode::size > size_) return &cur_;
    if (buf_ != nullptr)
        std::memcpy(cur_.data(), buf_ + off_, hashcode::size);
    else
        data_->getslice(off_, hashcode::size, cur_.data());
    return &cur_;
}

namespace {
// A little-endian field of N bytes; one load on a little-endian processor.
template <int N>
uint64_t le(const unsigned char* p) {
    using word = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;
    if constexpr (std::endian::native == std::endian::little) {
        word w;
        std::memcpy(&w, p, N);
        return w;
    } else {
        uint64_t v = 0;
        for (int i = N - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
}
}  // namespace

uint64_t compiterator::rawfield() const {
    unsigned char b[8];
    const unsigned char* p = b;
    if (buf_ != nullptr)
        p = buf_ + off_ + hashcode::size;
    else
        data_->getslice(off_ + static_cast<uint32_t>(hashcode::size), static_cast<uint32_t>(width_), b);
    switch (width_) {
        case 2: return le<2>(p);
        case 4: return le<4>(p);
        default: return le<8>(p);
    }
}

uint64_t compiterator::offset() const {
    if (width_ == 0 || static_cast<uint64_t>(off_) + hashcode::size + static_cast<uint64_t>(width_) > size_)
        return ~0ULL;
    return rawfield();
}

bool compiterator::childisatomic() const {
    if (width_ == 2 || width_ == 4) return true;
    if (width_ != 8 || static_cast<uint64_t>(off_) + hashcode::size + 8 > size_) return false;
    return (rawfield() >> 63) != 0;
}

ustring compiterator::image() const {
    return ustring::format("[kind=%s size=%u off=%u nextoff=%u]", kind_.image().c_str(), size_, off_, nextoff_);
}
