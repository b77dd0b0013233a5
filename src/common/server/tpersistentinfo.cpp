#include "server/tpersistentinfo.h"

#include <cstring>
#include <mutex>
#include <string>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "server/timeutil.h"
#include "strings/datetime.h"
#include "util/lebytes.h"
#include "util/sha1.h"

namespace {

debug* dbg() { return debug::current(); }

void internal(const char* expr) { debug::assert_check(dbg(), false, expr, __FILE__, __LINE__); }

int64_t now_filetime() {
    const int64_t ms = uclock::wall_ms();
    return (ms / 1000 + 11644473600LL) * 10000000LL + (ms % 1000) * 10000LL;
}

std::string dec(uint64_t v) { return std::to_string(v); }

}  // namespace

tpersistentinfo::tpersistentinfo() { lebytes::put32(b_, magic); }

void tpersistentinfo::set64(uint32_t off, uint64_t v) noexcept { lebytes::put64(b_ + off, v); }
uint64_t tpersistentinfo::get64(uint32_t off) const noexcept { return lebytes::get64(b_ + off); }

tpersistentinfo tpersistentinfo::makeatomic(const hashcode& h, uint32_t blocksize) {
    tpersistentinfo t;
    std::memcpy(t.b_ + off_hash, h.data(), hashcode::size);
    t.b_[off_type] = atomic;
    lebytes::put32(t.b_ + off_blocksize, blocksize);
    const int64_t now = now_filetime();
    t.set64(off_create, static_cast<uint64_t>(now));
    t.set64(off_access, static_cast<uint64_t>(now));
    t.set64(off_modify, static_cast<uint64_t>(now));
    return t;
}

tpersistentinfo tpersistentinfo::makemap(const hashcode& h, uint32_t blocksize, uint16_t matchbits) {
    tpersistentinfo t = makeatomic(h, blocksize);
    t.b_[off_type] = map;
    lebytes::put16(t.b_ + off_matchbits, matchbits);
    return t;
}

bool tpersistentinfo::fromdata(const void* p, size_t n) {
    *this = tpersistentinfo();
    if (p == nullptr || n != size) {
        debug::log(dbg(), "tpersistentinfo::fromdata record of %llu bytes, expected %d", static_cast<unsigned long long>(n),
                   static_cast<int>(size));
        return false;
    }
    tpersistentinfo t;
    std::memcpy(t.b_, p, size);
    // Counts and sizes from the server are used only once the record's rules hold.
    if (!t.isvalid()) return false;
    *this = t;
    return true;
}

void tpersistentinfo::todata(unsigned char* out) const noexcept { std::memcpy(out, b_, size); }

bool tpersistentinfo::hasmagic() const noexcept { return lebytes::get32(b_) == magic; }
uint32_t tpersistentinfo::blocksize() const noexcept { return lebytes::get32(b_ + off_blocksize); }
uint16_t tpersistentinfo::matchbits() const {
    if (!ismap()) internal("ismap()");
    return static_cast<uint16_t>(lebytes::get16(b_ + off_matchbits));
}
uint64_t tpersistentinfo::objsize() const noexcept { return get64(off_size); }
uint64_t tpersistentinfo::blockcount() const noexcept { return get64(off_blockcount); }
int64_t tpersistentinfo::created() const noexcept { return static_cast<int64_t>(get64(off_create)); }
int64_t tpersistentinfo::accessed() const noexcept { return static_cast<int64_t>(get64(off_access)); }
int64_t tpersistentinfo::modified() const noexcept { return static_cast<int64_t>(get64(off_modify)); }
void tpersistentinfo::setsize(uint64_t v) noexcept { set64(off_size, v); }

bool tpersistentinfo::isvalid() const {
    bool ok = true;
    if (!hasmagic()) {
        debug::log(dbg(), "tpersistentinfo::isvalid invalid magic number=0x%x expected=0x%x", lebytes::get32(b_), magic);
        ok = false;
    }
    if (type() != atomic && type() != map) {
        debug::log(dbg(), "tpersistentinfo::isvalid invalid type=%s", typeimage().c_str());
        return false;
    }
    const uint64_t count = blockcount();
    if (type() == map) {
        const uint32_t mb = lebytes::get16(b_ + off_matchbits);
        const bool good = mb == 0 ? count <= 1 : mb <= max_matchbits && count == (uint64_t{1} << mb);
        if (!good) {
            debug::log(dbg(), "tpersistentinfo::isvalid invalid blockcount=%s matchbits=%u", dec(count).c_str(), mb);
            return false;
        }
    } else {
        const uint32_t bs = blocksize();
        const uint64_t q = bs != 0 ? objsize() / bs : 0;
        if (bs == 0 || count < q || count - q > 1) {
            debug::log(dbg(), "tpersistentinfo::isvalid invalid blockcount=%s blocksize=%u size=%s", dec(count).c_str(), bs,
                       dec(objsize()).c_str());
            return false;
        }
    }
    return ok;
}

uint64_t tpersistentinfo::blockindex(uint64_t offset) const {
    if (blocksize() == 0) {
        internal("blocksize != 0");
        return 0;
    }
    return offset / blocksize();
}

uint64_t tpersistentinfo::blockoffset(uint64_t offset) const {
    if (blocksize() == 0) {
        internal("blocksize != 0");
        return 0;
    }
    return offset % blocksize();
}

void tpersistentinfo::touch() { set64(off_access, static_cast<uint64_t>(now_filetime())); }

void tpersistentinfo::recount() {
    if (type() == atomic) {
        const uint64_t bs = blocksize(), sz = objsize();
        // An atomic record without a block size has no blocks rather than a division by 0.
        set64(off_blockcount, bs == 0 ? 0 : sz / bs + (sz % bs != 0 ? 1 : 0));
    } else if (type() == map) {
        const uint32_t mb = lebytes::get16(b_ + off_matchbits);
        set64(off_blockcount, mb <= max_matchbits ? uint64_t{1} << mb : 0);
    } else {
        internal("false");
    }
}

void tpersistentinfo::update(int64_t delta) {
    touch();
    set64(off_size, objsize() + static_cast<uint64_t>(delta));
    set64(off_modify, get64(off_access));
    recount();
}

void tpersistentinfo::addsize(int64_t delta) {
    set64(off_size, objsize() + static_cast<uint64_t>(delta));
    if (type() == atomic) {
        recount();
    } else {
        internal("false");
    }
}

void tpersistentinfo::clearmap() {
    if (type() != map) internal("type == map");
    lebytes::put16(b_ + off_matchbits, 0);
    update(-static_cast<int64_t>(objsize()));
}

bool tpersistentinfo::splitmap() {
    if (type() != map) internal("type == map");
    const uint32_t mb = lebytes::get16(b_ + off_matchbits);
    if (mb >= max_matchbits) {
        debug::error(dbg(), "tpersistentinfo::splitmap  matchbits=%u cannot grow", mb);
        return false;
    }
    lebytes::put16(b_ + off_matchbits, mb + 1);
    update(0);
    return true;
}

hashcode tpersistentinfo::blockhash(uint64_t block) const {
    unsigned char buf[28];
    std::memcpy(buf, b_ + off_hash, 20);
    lebytes::put64(buf + 20, block);
    hashcode h;
    return lowhash::hash_buffer(h, buf, sizeof buf);
}

hashcode tpersistentinfo::offsetblockhash(uint64_t offset) const {
    if (type() != atomic) internal("type == atomic");
    return blockhash(blockindex(offset));
}

hashcode tpersistentinfo::mapblockhash(const hashcode& object, uint16_t matchbits, uint32_t match) {
    unsigned char buf[26];
    std::memcpy(buf, object.data(), 20);
    lebytes::put16(buf + 20, matchbits);
    lebytes::put32(buf + 22, match);
    hashcode h;
    return lowhash::hash_buffer(h, buf, sizeof buf);
}

uint32_t tpersistentinfo::matchvalue(const tpersistentdata& key, uint16_t matchbits) {
    if (matchbits == 0) return 0;
    hashcode h;
    lowhash::hash_fileref(h, key.value());
    const uint32_t v = lebytes::get32(h.data());
    // 64-bit mask: every match bit above 31 keeps the whole 32-bit value.
    const uint64_t mask = matchbits >= 64 ? ~uint64_t{0} : (uint64_t{1} << matchbits) - 1;
    return static_cast<uint32_t>(v & mask);
}

hashcode tpersistentinfo::keyblockhash(const tpersistentdata& key) const {
    if (type() != map) internal("type == map");
    const uint16_t mb = static_cast<uint16_t>(lebytes::get16(b_ + off_matchbits));
    return mapblockhash(mb, matchvalue(key, mb));
}

ustring tpersistentinfo::typeimage() const {
    return type() == atomic ? ustring("atomic") : type() == map ? ustring("map") : ustring("unknown");
}

ustring tpersistentinfo::image() const {
    const ustring kind = type() == map ? ustring::format("map matchbits=%d", static_cast<int>(lebytes::get16(b_ + off_matchbits)))
                                       : typeimage();
    auto when = [](int64_t t) { return datetime(static_cast<uint64_t>(t)).to_string(true); };
    return ustring::format("%s %s size=%s block[size=%d count=%s] create=%s access=%s modify=%s", kind.c_str(), hash().image().c_str(),
                           dec(objsize()).c_str(), static_cast<int>(blocksize()), dec(blockcount()).c_str(), when(created()).c_str(),
                           when(accessed()).c_str(), when(modified()).c_str());
}

// ---- blockhashiter ----

void blockhashiter::next() {
    if (atend_) return;
    if (tpi_ == nullptr) {
        internal("tpi != 0");
        return;
    }
    uint64_t end;
    if (tpi_->type() == tpersistentinfo::atomic) {
        end = tpi_->blockcount();
    } else if (tpi_->type() == tpersistentinfo::map) {
        const uint16_t mb = tpi_->matchbits();
        end = mb <= tpersistentinfo::max_matchbits ? uint64_t{1} << mb : 0;
    } else {
        internal("false");
        return;
    }
    ++block_;
    if (block_ >= end) atend_ = true;
}

hashcode blockhashiter::blockhash() const {
    if (tpi_ == nullptr) {
        internal("tpi != 0");
        return hashcode::null;
    }
    if (tpi_->type() == tpersistentinfo::atomic) return tpi_->blockhash(block_);
    if (tpi_->type() == tpersistentinfo::map) return tpi_->mapblockhash(tpi_->matchbits(), static_cast<uint32_t>(block_));
    internal("false");
    return hashcode::null;
}

ustring blockhashiter::image() const {
    if (atend_) return ustring::format("blockhashiter (tpi %p, block %I64u, atend)", static_cast<const void*>(tpi_), block_);
    return ustring::format("blockhashiter (tpi %s, block %I64u, blockhash %s)", tpi_ != nullptr ? tpi_->image().c_str() : "",
                           block_, blockhash().image().c_str());
}

// ---- tpersistentid ----

namespace {
std::mutex id_lock;
int64_t id_last_time = 0;
uint16_t id_counter = 1;
}  // namespace

tpersistentid::tpersistentid(tnodeid node) : node_(node) {
    std::lock_guard<std::mutex> g(id_lock);
    time_ = static_cast<int64_t>(timeutil::now32());
    if (time_ != id_last_time) {
        id_last_time = time_;
        id_counter = 1;
        seqno_ = 0;
    } else {
        seqno_ = id_counter++;
    }
}

ustring tpersistentid::image() const {
    return ustring::format("node=%s time=%d seqno=%d", node_.image().c_str(), static_cast<int>(time_), static_cast<int>(seqno_));
}

hashcode tpersistentid::hash() const {
    unsigned char buf[14];
    lebytes::put32(buf, node_.value());
    lebytes::put64(buf + 4, static_cast<uint64_t>(time_));
    lebytes::put16(buf + 12, seqno_);
    hashcode h;
    return lowhash::hash_buffer(h, buf, sizeof buf);
}
