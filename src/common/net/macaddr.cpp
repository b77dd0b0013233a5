#include "net/macaddr.h"

#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "platform/iphelper.h"
#include "platform/platerror.h"
#include "strings/stringlist.h"

namespace {

constexpr uint32_t MSG_ERR_INVALID_PARAMETERS = 3;

// The adapter list, grown until it holds every adapter. The first buffer has room for 16 records;
// a host with more adapters (a Hyper-V host with its virtual switches) is asked again with the
// size it names, a few times in case the list grows between the calls.
DWORD read_adapters(std::vector<IP_ADAPTER_INFO>& records) {
    records.assign(16, IP_ADAPTER_INFO{});
    DWORD status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        ULONG bytes = static_cast<ULONG>(records.size() * sizeof(IP_ADAPTER_INFO));
        status = GetAdaptersInfo(records.data(), &bytes);
        if (status == ERROR_BUFFER_OVERFLOW) {
            size_t need = (static_cast<size_t>(bytes) + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO);
            if (need <= records.size()) break;  // a source that names no larger size
            records.assign(need, IP_ADAPTER_INFO{});
        }
    }
    return status;
}

}  // namespace

tmacaddr::tmacaddr() {
    std::vector<IP_ADAPTER_INFO> records;
    DWORD dwStatus = read_adapters(records);
    QV_ASSERT(dwStatus == 0L);
    if (dwStatus != 0L) {
        platerror e(dwStatus);
        debug::log(debug::current(),
                   "tmacaddr::tmacaddr() Could not retrieve Mac Address, return error=%d, errmsg=%s",
                   static_cast<int>(dwStatus), e.text().c_str());
        return;
    }
    std::memcpy(address, records[0].Address, size);
    debug::log(debug::current(), "macAddr=%s", tostring().c_str());
}

tmacaddr::tmacaddr(const uint8_t (&bytes)[size]) noexcept { std::memcpy(address, bytes, size); }

tmacaddr::tmacaddr(const tmacaddr& o) noexcept { std::memcpy(address, o.address, size); }

tmacaddr& tmacaddr::operator=(const tmacaddr& o) noexcept {
    std::memmove(address, o.address, size);
    spare = 0;
    return *this;
}

tmacaddr tmacaddr::zero() noexcept {
    static constexpr uint8_t none[size] = {};
    return tmacaddr(none);
}

ustring tmacaddr::tostring() const {
    return ustring::format("%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                           address[4], address[5]);
}

void tmacaddr::parse(const ustring& text) {
    if (text.empty()) {
        clear();
        return;
    }
    stringlist fields = text.split(':');
    if (fields.size() != static_cast<int32_t>(size)) throw server_exception(MSG_ERR_INVALID_PARAMETERS);
    uint8_t v[size];
    for (unsigned i = 0; i < size; ++i) {
        const ustring& f = fields[i];
        uint32_t n = 0;
        for (int32_t k = 0; k < f.bytelength(); ++k) {
            unsigned char c = f.data()[k];
            uint32_t d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else throw server_exception(MSG_ERR_INVALID_PARAMETERS);
            n = n * 16 + d;
            if (n > 0xFF) throw server_exception(MSG_ERR_INVALID_PARAMETERS);
        }
        v[i] = static_cast<uint8_t>(n);
    }
    std::memcpy(address, v, size);
    spare = 0;
}

uint32_t tmacaddr::hash() const noexcept {
    uint32_t h = 0;
    for (uint8_t b : address) h ^= b;
    return h;
}

bool tmacaddr::isnull() const noexcept {
    for (uint8_t b : address)
        if (b != 0) return false;
    return true;
}

tmacaddr& tmacaddr::clear() noexcept {
    std::memset(address, 0, size);
    spare = 0;
    return *this;
}

bool operator<(const tmacaddr& a, const tmacaddr& b) noexcept {
    return std::memcmp(a.address, b.address, tmacaddr::size) < 0;
}

bool operator==(const tmacaddr& a, const tmacaddr& b) noexcept {
    return std::memcmp(a.address, b.address, tmacaddr::size) == 0;
}

void tmacaddr::to_bytes(uint8_t (&out)[stored]) const noexcept {
    std::memcpy(out, address, size);
    out[6] = 0;
    out[7] = 0;
}

tmacaddr tmacaddr::from_bytes(const uint8_t (&in)[stored]) noexcept {
    uint8_t b[size];
    std::memcpy(b, in, size);
    return tmacaddr(b);
}
