#include "net/indexmap.h"

#include <cstring>

#include "util/lebytes.h"

using namespace lebytes;

void nodeentry::store(uint8_t* out) const noexcept {
    put32(out, slot);
    uint8_t a[ipaddr::stored_size];
    addr.store(a);
    std::memcpy(out + 4, a, sizeof a);
    put32(out + 22, node.value());
}

nodeentry nodeentry::load(const uint8_t* in) noexcept {
    nodeentry e;
    e.slot = get32(in);
    uint8_t a[ipaddr::stored_size];
    std::memcpy(a, in + 4, sizeof a);
    e.addr = ipaddr::load(a);
    e.node = tnodeid(get32(in + 22));
    return e;
}

nodeentry nodeentry::load4(const uint8_t* in) noexcept {
    nodeentry e;
    e.slot = get32(in);
    const uint32_t v4 = get32(in + 4);
    uint8_t a[ipaddr::stored_size] = {};
    a[10] = a[11] = 0xFF;
    a[12] = static_cast<uint8_t>(v4 >> 24);
    a[13] = static_cast<uint8_t>(v4 >> 16);
    a[14] = static_cast<uint8_t>(v4 >> 8);
    a[15] = static_cast<uint8_t>(v4);
    a[16] = in[8];
    a[17] = in[9];
    e.addr = ipaddr::load(a);
    e.node = tnodeid(get32(in + 10));
    return e;
}

ustring nodeentry::image() const {
    return ustring::format("slot=%u addr=%s node=%s", slot, addr.to_string().c_str(), node.image().c_str());
}
