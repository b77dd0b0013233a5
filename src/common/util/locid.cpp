#include "util/locid.h"

#include <cstring>
#include <new>
#include <string>

#include "diag/debug.h"

namespace location_types {

namespace {

// The decimal text of n into buf (no terminator); its length.
int decimal(uint64_t n, char (&buf)[24]) {
    char tmp[24];
    int k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < k; ++i) buf[i] = tmp[k - 1 - i];
    return k;
}

}  // namespace

GenericId::~GenericId() = default;
SavesetId::~SavesetId() = default;
MetadataId::~MetadataId() = default;

bool GenericId::allocate(uint64_t n) noexcept {
    buffer_.reset();
    uint8_t* p = nullptr;
    if (n <= max_length + 1) p = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
    if (p != nullptr) {
        try {
            buffer_ = prell::shared_ptr<uint8_t>(p, prell::array_deleter<uint8_t>());
            return true;
        } catch (const std::bad_alloc&) {
            delete[] p;
        }
    }
    length_ = 0;
    return false;
}

void GenericId::assign_bytes(const void* bytes, uint64_t n) {
    // Checked before n + 1 is formed or anything is allocated: a length from damaged catalog data
    // must neither wrap the size nor ask for an absurd buffer.
    if (n > max_length) {
        buffer_.reset();
        length_ = 0;
        debug::error(debug::current(), "location_types::GenericId length %I64u refused", n);
        return;
    }
    if (!allocate(n + 1)) return;
    if (n != 0) std::memcpy(buffer_.get(), bytes, static_cast<size_t>(n));
    buffer_.get()[n] = 0;
    length_ = n;
}

GenericId::GenericId(const void* bytes, uint64_t n) { assign_bytes(bytes, n); }

GenericId::GenericId(const ustring& text) { assign_bytes(text.c_str(), static_cast<uint64_t>(text.bytelength())); }

GenericId::GenericId(uint64_t number) {
    char buf[24];
    int n = decimal(number, buf);
    assign_bytes(buf, static_cast<uint64_t>(n));
}

bool GenericId::from_entry(const void* data, uint64_t available, uint64_t n, GenericId& out) {
    if (n > available || n > max_length || (n != 0 && data == nullptr)) {
        debug::error(debug::current(), "location_types::GenericId length %I64u refused (%I64u bytes at hand)", n,
                     available);
        out = GenericId();
        return false;
    }
    GenericId id(data, n);
    if (id.length() != n) {
        out = GenericId();
        return false;
    }
    out = id;
    return true;
}

bool GenericId::less(const GenericId& a, const GenericId& b) noexcept {
    if (a.length_ != b.length_) return a.length_ < b.length_;
    if (a.length_ == 0) return false;
    return std::memcmp(a.data(), b.data(), static_cast<size_t>(a.length_)) < 0;
}

bool operator==(const GenericId& a, const GenericId& b) noexcept {
    if (a.length_ != b.length_) return false;
    if (a.length_ == 0 || a.data() == b.data()) return true;
    return std::memcmp(a.data(), b.data(), static_cast<size_t>(a.length_)) == 0;
}

bool GenericId::equals_number(uint64_t n) const noexcept {
    char buf[24];
    int k = decimal(n, buf);
    return length_ == static_cast<uint64_t>(k) && std::memcmp(data(), buf, static_cast<size_t>(k)) == 0;
}

ustring GenericId::printable() const {
    std::string out;
    out.reserve(static_cast<size_t>(length_));
    char hex[4];
    for (uint64_t i = 0; i < length_; ++i) {
        uint8_t c = data()[i];
        if (c >= ' ' && c <= '~') {
            out += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof hex, "%x", c);
            out += hex;
        }
    }
    return ustring(out);
}

MetadataId::MetadataId(const hashcode& h) {
    if (!allocate(hashcode::size)) return;
    std::memcpy(buffer_.get(), h.data(), hashcode::size);
    length_ = hashcode::size;
}

MetadataId MetadataId::from_hex(const ustring& hexhash) { return MetadataId(hashcode(hexhash)); }

hashcode MetadataId::tohash() const {
    if (length_ == hashcode::size) return hashcode::from_bytes(data());
    debug::log(debug::current(), "Can't convert Metadata");
    return hashcode::null;
}

ustring MetadataId::image() const {
    if (length_ == 0) return hashcode::null.image();
    return tohash().image();
}

ustring MetadataId::short_image() const {
    return ustring::format("%.20s...", image().c_str());
}

}  // namespace location_types
