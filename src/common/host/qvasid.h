// qvaSID: a Windows security identifier held by value (the bytes and their length).
//
// The object owns its buffer: copying allocates a buffer of the source's length and copies the
// bytes into it (an empty or zero-length source gives an empty identifier), destruction frees it.
// So a copy handed out of a table stays valid after the table's own key is gone.
//
// As a table key: equal when compare() answers 0 (same length and bytes); the hash is the length
// XORed with every byte, 0 for an empty identifier. Not synchronised: one thread per object.
#pragma once

#include <cstdint>

class qvaSID {
public:
    qvaSID() noexcept = default;
    // A copy of len bytes at p (empty when p is null or len is 0).
    qvaSID(const void* p, uint32_t len);
    qvaSID(const qvaSID& o) : qvaSID(o.buf_, o.len_) {}
    qvaSID(qvaSID&& o) noexcept : buf_(o.buf_), len_(o.len_) {
        o.buf_ = nullptr;
        o.len_ = 0;
    }
    qvaSID& operator=(const qvaSID& o);
    qvaSID& operator=(qvaSID&& o) noexcept;
    ~qvaSID() { reset(); }

    const unsigned char* data() const noexcept { return buf_; }
    uint32_t length() const noexcept { return len_; }
    bool empty() const noexcept { return buf_ == nullptr; }

    // Byte order over the shorter length (bytes unsigned); when those agree, 0 for equal lengths,
    // else the difference of the lengths.
    int compare(const qvaSID& o) const noexcept;
    uint32_t hash() const noexcept;

    friend bool operator==(const qvaSID& a, const qvaSID& b) noexcept { return a.compare(b) == 0; }

private:
    void reset() noexcept;

    unsigned char* buf_ = nullptr;  // owned; null when empty
    uint32_t len_ = 0;
};
