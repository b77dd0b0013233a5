#include "chunks/chunkinfolist.h"

#include "chunks/compiterator.h"
#include "diag/debug.h"

tchunkinfolist::tchunkinfolist(int32_t capacity) {
    if (capacity <= 0) {
        debug::assert_fail("capacity > 0", __FILE__, __LINE__);
        capacity = 0;
    }
    if (static_cast<uint64_t>(capacity) * tchunkinfo::wiresize > 0x7FFFFFFFu) {
        debug::error(debug::current(), "tchunkinfolist::tchunkinfolist capacity %d is too large", capacity);
        capacity = 0;
        valid_ = false;
    }
    capacity_ = static_cast<uint32_t>(capacity);
    sizes_.newmem(static_cast<uint32_t>(databytes()));
    sizes_->clear();
    data_.newcat(capacity);
}

tchunkinfolist::tchunkinfolist(int32_t entries, const fileref& buffer) {
    const int64_t have = buffer.isnull() ? 0 : static_cast<int64_t>(buffer.size64());
    const int64_t need = static_cast<int64_t>(entries) * tchunkinfo::wiresize;
    if (entries < 0 || have < need) {
        // The count comes with the server's message; the buffer must hold its entries.
        debug::error(debug::current(), "tchunkinfolist::tchunkinfolist buffer of %u bytes is short of %I64d entries",
                     static_cast<uint32_t>(have), static_cast<int64_t>(entries));
        valid_ = false;
        sizes_.newmem(0);
        data_.newmem(0);
        return;
    }
    capacity_ = count_ = static_cast<uint32_t>(entries);
    sizes_.newmem(static_cast<uint32_t>(need));
    if (need > 0) buffer->getslice(0, static_cast<uint32_t>(need), sizes_.getbuf());
    data_ = buffer.slice(need, have - need);
}

tchunkinfo tchunkinfolist::entry(uint32_t i) const {
    if (static_cast<uint64_t>(i + 1) * tchunkinfo::wiresize > sizes_.size()) return tchunkinfo();
    return tchunkinfo::decode(sizes_.getconstbuf() + static_cast<size_t>(i) * tchunkinfo::wiresize);
}

void tchunkinfolist::putentry(uint32_t i, const tchunkinfo& e) {
    e.encode(sizes_.getbuf() + static_cast<size_t>(i) * tchunkinfo::wiresize);
}

bool tchunkinfolist::push_back(const tchunkinfo& e) {
    if (count_ >= capacity_) {
        debug::error(debug::current(), "tchunkinfolist::push_back no more space %s", image().c_str());
        return false;
    }
    putentry(count_++, e);
    return true;
}

bool tchunkinfolist::push_back(uint32_t size, chunktype type, fileref& data) {
    // Refused before the data goes in: data that no entry describes would shift every later
    // chunk in the unit the server receives.
    if (count_ >= capacity_) {
        debug::error(debug::current(), "tchunkinfolist::push_back no more space %s", image().c_str());
        data.clear();
        return false;
    }
    if (!data.isnull() && data.size() > 0) data_.append_file(data);
    data.clear();
    return push_back(tchunkinfo(size, type));
}

tchunkinfo tchunkinfolist::operator[](uint32_t i) const {
    if (i >= count_) {
        debug::error(debug::current(), "tchunkinfolist::operator[] bad index=%u %s", i, image().c_str());
        return entry(0);
    }
    return entry(i);
}

void tchunkinfolist::setempty(uint32_t i) {
    if (i >= count_) {
        debug::warning(debug::current(), "tchunkinfolist::setempty bad index=%u %s", i, image().c_str());
        return;
    }
    tchunkinfo e = entry(i);
    e.settype(tchunktype(tchunktype::empty));
    putentry(i, e);
}

fileref tchunkinfolist::data() const {
    if (count_ > 0) {
        const tchunkinfo e0 = entry(0);
        if (e0.size() > 0 && !e0.type().isempty() && data_.size() >= e0.size()) return data_.slice(0, e0.size());
        debug::trace(debug::current(), "tchunkinfolist::data bad size index=%u offset=%u info=%s", 0u, 0u,
                     e0.image().c_str());
    }
    debug::error(debug::current(), "tchunkinfolist::data bad index=%u %s", 0u, image().c_str());
    return fileref();
}

hashcode tchunkinfolist::hash(uint32_t n) const {
    if (n == 0) {
        debug::assert_fail("index > 0", __FILE__, __LINE__);
        return hashcode::null;
    }
    const uint32_t i = n - 1;
    if (i >= count_) {
        debug::error(debug::current(), "tchunkinfolist::hash bad index=%u %s", i, image().c_str());
        return hashcode::null;
    }
    const tchunkinfo e0 = entry(0);
    if (e0.size() > 0 && e0.type().isanycomposite()) {
        const fileref d = data();
        if (!d.isnull()) {
            compiterator it(e0.type(), d);
            bool ok = true;
            for (uint32_t k = 0; k <= i && ok; ++k) ok = ++it;
            if (ok) return *it.hash();
        }
    }
    debug::error(debug::current(), "tchunkinfolist::hash bad composite index=%u info=%s %s", i, e0.image().c_str(),
                 image().c_str());
    return hashcode::null;
}

bool tchunkinfolist::hasduplicates() {
    if (!dups_.empty()) return true;
    std::vector<hashcode> hashes;
    const tchunkinfo e0 = count_ > 0 ? entry(0) : tchunkinfo();
    if (e0.type().isanycomposite()) {
        const fileref d = data();
        if (!d.isnull()) {
            compiterator it(e0.type(), d);
            while (++it) hashes.push_back(*it.hash());
        }
    }
    const size_t n = hashes.size();
    if (n < 2) return false;
    std::vector<bool> marks(n, false);
    bool any = false;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (marks[i] || hashes[i].is_null()) continue;
        for (size_t j = i + 1; j < n; ++j)
            if (!marks[j] && hashes[j] == hashes[i]) marks[j] = any = true;
    }
    if (!any) return false;
    debug::trace(debug::current(), "tchunkinfolist::hasduplicates %s", image().c_str());
    dups_.swap(marks);
    return true;
}

bool tchunkinfolist::isduplicate(uint32_t n) const {
    if (dups_.empty()) return false;
    const uint32_t i = n - 1;
    if (n == 0 || i >= dups_.size()) {
        debug::error(debug::current(), "tchunkinfolist::isduplicate bad index=%u %s", i, image().c_str());
        return false;
    }
    return dups_[i];
}

fileref tchunkinfolist::serialize() const {
    fileref out;
    out.newcat(2);
    if (sizes_.size() > 0) out.append_file(sizes_);
    if (data_.size() > 0) out.append_file(data_);
    return out;
}

uint64_t tchunkinfolist::chunkbytes() const {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count_; ++i) sum += entry(i).size();
    return sum;
}

ustring tchunkinfolist::image() const {
    return ustring::format("[capacity=%u size=%u databytes=%u chunkbytes=%u currbytes=%u]", capacity_, count_,
                           static_cast<uint32_t>(databytes()), static_cast<uint32_t>(chunkbytes()),
                           static_cast<uint32_t>(currbytes()));
}
