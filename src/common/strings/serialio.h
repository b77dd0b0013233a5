// Byte sinks and sources for the length-prefixed serial form of text.
//
// The length-prefixed form is an unsigned 32-bit byte count in little-endian order followed by
// that many bytes, no terminator (ustring::serialize and ustring::deserialize). A file holding
// such records is read through a serial_reader, which always knows how many bytes it still holds,
// so a count is checked against the data before anything is allocated. The files layer's stream
// cursor implements these two interfaces; the memory forms below serve byte buffers and tests.
//
// A reader or writer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class serial_writer {
public:
    virtual ~serial_writer() = default;
    // Appends n bytes at the current position and advances it. False when they could not all be
    // written.
    virtual bool put(const void* src, size_t n) = 0;
};

class serial_reader {
public:
    virtual ~serial_reader() = default;
    // Bytes left between the current position and the end of the data.
    virtual uint64_t remaining() const = 0;
    // Copies the next n bytes and advances past them. False, with nothing consumed, when fewer
    // than n bytes are left.
    virtual bool get(void* dst, size_t n) = 0;
};

// Writes into a growing byte vector it does not own.
class serial_vector_writer final : public serial_writer {
public:
    explicit serial_vector_writer(std::vector<uint8_t>& out) : out_(out) {}
    bool put(const void* src, size_t n) override;

private:
    std::vector<uint8_t>& out_;
};

// Reads from a byte range it does not own; the range must outlive the reader.
class serial_span_reader final : public serial_reader {
public:
    serial_span_reader(const void* data, size_t size)
        : p_(static_cast<const uint8_t*>(data)), n_(size) {}
    uint64_t remaining() const override { return n_ - pos_; }
    bool get(void* dst, size_t n) override;
    size_t position() const { return pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};
