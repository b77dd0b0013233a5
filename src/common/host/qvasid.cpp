#include "host/qvasid.h"

#include <cstring>
#include <utility>

#include "diag/safemalloc.h"

qvaSID::qvaSID(const void* p, uint32_t len) {
    if (p == nullptr || len == 0) return;
    buf_ = static_cast<unsigned char*>(safemalloc_or_throw(len, "qvaSID", 1));
    std::memcpy(buf_, p, len);
    len_ = len;
}

qvaSID& qvaSID::operator=(const qvaSID& o) {
    if (this != &o) {
        qvaSID copy(o);  // allocate first: a failed allocation leaves this unchanged
        *this = std::move(copy);
    }
    return *this;
}

qvaSID& qvaSID::operator=(qvaSID&& o) noexcept {
    if (this != &o) {
        reset();
        buf_ = o.buf_;
        len_ = o.len_;
        o.buf_ = nullptr;
        o.len_ = 0;
    }
    return *this;
}

void qvaSID::reset() noexcept {
    safefree(buf_, 1);
    buf_ = nullptr;
    len_ = 0;
}

int qvaSID::compare(const qvaSID& o) const noexcept {
    const uint32_t n = len_ < o.len_ ? len_ : o.len_;
    if (n != 0) {
        int c = std::memcmp(buf_, o.buf_, n);
        if (c != 0) return c;
    }
    if (len_ == o.len_) return 0;
    return len_ < o.len_ ? -1 : 1;
}

uint32_t qvaSID::hash() const noexcept {
    if (buf_ == nullptr) return 0;
    uint32_t h = len_;
    for (uint32_t i = 0; i < len_; ++i) h ^= buf_[i];
    return h;
}
