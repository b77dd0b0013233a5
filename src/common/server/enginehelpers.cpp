#include "server/enginehelpers.h"

#include "diag/debug.h"
#include "server/timeutil.h"
#include "util/sha1.h"
#include "util/unknownoffset.h"

namespace {

bool recent_taken = false;
int32_t recent_reference = 0;

const hashcode& empty_sha1() {
    static const hashcode h = [] {
        hashcode x;
        lowhash::hash_buffer(x, "", 0);
        return x;
    }();
    return h;
}

bool never_kept(const hashcode& h) { return h == hashcode::null || h == hashcode::allones || h == empty_sha1(); }

int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    debug::trace(debug::current(), "Invalid hex character (0x%02x) in intval", c);
    return 0;
}

}  // namespace

bool is_recent(int32_t t) {
    if (t == 0) return true;
    if (!recent_taken) {
        recent_taken = true;
        recent_reference = timeutil::now32();
    }
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(recent_reference) - static_cast<uint32_t>(t));
    return diff < 2592000;
}

void reset_recent_reference() { recent_taken = false; }

hashcode_set::hashcode_set() : keys_(32, false) {}

void hashcode_set::add(const hashcode& h) {
    if (!never_kept(h)) keys_.set(h.image(), 1);
}

void hashcode_set::remove(const hashcode& h) { keys_.remove(h.image()); }

bool hashcode_set::take_all(std::vector<hashcode>& out) {
    out.clear();
    for (const ustring& k : keys_.keys()) {
        if (k.empty()) continue;
        if (k.bytelength() != 2 * static_cast<int32_t>(hashcode::size)) {
            debug::assert_check(debug::current(), false, "hexhash.bytelength() == 2*sizeof(hashcode)", "hashcode", 86);
            continue;
        }
        hashcode h;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(k.c_str());
        for (size_t i = 0; i < hashcode::size; ++i) h.data()[i] = static_cast<unsigned char>(hexval(p[2 * i]) << 4 | hexval(p[2 * i + 1]));
        if (!never_kept(h)) out.push_back(h);
    }
    for (const ustring& k : keys_.keys()) keys_.remove(k);
    return !out.empty();
}

int64_t& set_unknown_offset(int64_t value) {
    unknown_offset_value = value;
    return unknown_offset_value;
}
