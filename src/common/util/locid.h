// Location identifiers: the opaque byte strings that name a backup object's data.
//
//   location_types::GenericId    a length-counted run of bytes in a shared buffer
//   location_types::SavesetId    the saveset of a catalog location
//   location_types::MetadataId   the metadata of any location; exactly 20 bytes when it names a
//                                hash (the storage service names data by its metadata hash)
//
// Buffer: a prell::shared_ptr to a byte array (null for an empty identifier). Made from bytes or
// text, the buffer holds length + 1 bytes, the last one 0, so the bytes also read as a C string; a
// MetadataId made from a hash holds exactly its 20 bytes. Copies share the buffer (no byte is ever
// copied; the last holder frees it), and the bytes never change once an identifier is built, so
// copies may live on different threads without a further lock (the count is atomic).
//
// Lengths that come from outside (catalog entries, stored location records) are checked before
// anything is allocated: a length above max_length, or one the bytes at hand do not cover, gives
// the empty identifier with an error line. A failed allocation also leaves length 0; no exception
// leaves a constructor for it.
#pragma once

#include <cstdint>

#include "strings/prell_shared_ptr.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

namespace location_types {

class GenericId {
public:
    // The longest identifier accepted (1 MiB); the catalog's identifiers are a few dozen bytes.
    static constexpr uint64_t max_length = 1u << 20;

    GenericId() noexcept = default;
    // n bytes and a 0 after them. A length above max_length is refused: empty, with the error
    // "location_types::GenericId length %I64u refused".
    GenericId(const void* bytes, uint64_t n);
    // The text's bytes (its byte length) and a 0.
    explicit GenericId(const ustring& text);
    // The decimal text of the number ("1234").
    explicit GenericId(uint64_t number);
    GenericId(const GenericId&) noexcept = default;
    GenericId(GenericId&&) noexcept = default;
    GenericId& operator=(const GenericId&) noexcept = default;
    GenericId& operator=(GenericId&&) noexcept = default;
    virtual ~GenericId();

    // An identifier of n bytes read from outside data: refused (false, out empty, an error line)
    // when n exceeds the available bytes or max_length.
    static bool from_entry(const void* data, uint64_t available, uint64_t n, GenericId& out);

    // Replaces the buffer by a new, uninitialised one of n bytes (the old one loses this holder's
    // reference). False, with length 0 and no buffer, when it cannot be allocated (or n exceeds
    // max_length + 1).
    bool allocate(uint64_t n) noexcept;

    bool is_null() const noexcept { return !buffer_; }
    uint64_t length() const noexcept { return length_; }
    // The bytes (null for an empty identifier); valid while a holder of the buffer lives.
    const uint8_t* data() const noexcept { return buffer_.get(); }
    // Holders of the buffer (0 without one): copies share it.
    int32_t share_count() const noexcept { return buffer_.use_count(); }

    // Shorter first; equal lengths by unsigned bytes.
    static bool less(const GenericId& a, const GenericId& b) noexcept;
    friend bool operator==(const GenericId& a, const GenericId& b) noexcept;
    friend bool operator!=(const GenericId& a, const GenericId& b) noexcept { return !(a == b); }
    // The bytes are exactly the decimal text of n.
    bool equals_number(uint64_t n) const noexcept;

    // One character per byte: printable ones (space to '~') as they are, others as "%x".
    ustring printable() const;

protected:
    // Copies n bytes and a 0 into a new buffer when n passes the checks.
    void assign_bytes(const void* bytes, uint64_t n);

    prell::shared_ptr<uint8_t> buffer_;
    uint64_t length_ = 0;
};

class SavesetId : public GenericId {
public:
    using GenericId::GenericId;
    SavesetId() noexcept = default;
    SavesetId(const GenericId& o) noexcept : GenericId(o) {}  // NOLINT: shares the buffer
    ~SavesetId() override;
};

class MetadataId : public GenericId {
public:
    using GenericId::GenericId;
    MetadataId() noexcept = default;
    MetadataId(const GenericId& o) noexcept : GenericId(o) {}  // NOLINT: shares the buffer
    // The 20 hash bytes, no terminator.
    explicit MetadataId(const hashcode& h);
    ~MetadataId() override;

    // From 40 hex digits (hashcode's text constructor and its reports).
    static MetadataId from_hex(const ustring& hexhash);

    // The 20 bytes as a hash; any other length writes "Can't convert Metadata" and gives null.
    hashcode tohash() const;
    // hashcode::image: of null for an empty identifier (silently), of the bytes for length 20,
    // of null after "Can't convert Metadata" otherwise.
    ustring image() const;
    // The first 20 characters of image and "..." (23 characters).
    ustring short_image() const;
};

}  // namespace location_types
