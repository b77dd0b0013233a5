// Memory files: the kinds whose contents lie in one contiguous memory buffer.
//
//   filembase  - the base: the buffer and the byte operations on it
//   filemem    - a buffer the file owns, of fixed size (blocks tagged "filememdata"; up to 16
//                bytes are kept inside the object)
//   filememview- a view of memory the caller keeps alive and the file never frees
//   filelist   - a growable buffer that appends cheaply and locks itself ("filelistdata")
//
// Every offset and length given to a memory file is checked against its size in 64-bit
// arithmetic; a range outside the file is refused with file_error before a byte is touched
// (filelist's setslice and appends extend the file instead, up to 2147483647 bytes). Reads through
// getbuf / getconstbuf / getptr never copy; a filelist's buffer moves when it grows, so pointers
// into it are valid only until the next append.
//
// Threads: filemem and filememview take no lock (their users serialise them). filelist runs every
// operation under its own recursive critical section, so several threads may append to one list.
#pragma once

#include <cstdint>

#include "files/filebase.h"
#include "platform/winsync.h"

class filembase : public filebase {
public:
    QV_TAGGED_NEW("filembase")

    filembase() noexcept = default;

    bool contiguous() const override { return true; }
    unsigned char* getbuf() override { return buffer; }
    const unsigned char* getconstbuf() const override { return buffer; }
    unsigned char* getptr(uint32_t off) override;
    bool iszero() override;
    void zeroslice(uint32_t off, uint32_t n) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void clear() override;
    void setdata(const void* src) override;
    void getdata(void* dst) override;
    void hashdata(lowhash& h) override;

    // Mutual exclusion around the byte operations; nothing here, a kind that needs it overrides.
    virtual void lock() {}
    virtual void unlock() {}

protected:
    // Refuses [off, off + n) unless it lies inside the file (file_error, naming op).
    void check(const char* op, int64_t off, int64_t n) const;

    unsigned char* buffer = nullptr;  // the contents; len bytes of them are in use
};

class filemem : public filembase {
public:
    QV_TAGGED_NEW("filemem")

    struct mayfail_t {};
    static constexpr mayfail_t mayfail{};

    // Each constructor refuses a length above 2147483647 (assertion, then file_error).
    explicit filemem(uint32_t n);              // contents unspecified
    filemem(const void* p, uint32_t n);        // a copy of the bytes
    explicit filemem(const char* s);           // a copy of the string without its terminator
    explicit filemem(const fileref& src);      // a copy of another file's bytes
    // The allocation may fail quietly: the buffer is then null (size still set).
    filemem(uint32_t n, mayfail_t);
    ~filemem() override;

    ustring desc() const override;
    void label(ustring& out) const override;
    void color(ustring& out) const override;

private:
    void allocate(uint64_t n);

    // The bytes of a file of up to 16 bytes (headers, prefixes): no block of their own.
    alignas(16) unsigned char small_[16];
};

class filememview : public filembase {
public:
    QV_TAGGED_NEW("filememview")

    filememview(const void* p, uint32_t n);
    explicit filememview(const char* s);

    ustring desc() const override;
    void label(ustring& out) const override;
    void color(ustring& out) const override;
};

class filelist : public filembase {
public:
    QV_TAGGED_NEW("filelist")

    // Block size 0 means 0x8000: the initial capacity and, without grow-by-half, the step.
    explicit filelist(int32_t blocksize);
    ~filelist() override;

    void lock() override { EnterCriticalSection(&section); }
    void unlock() override { LeaveCriticalSection(&section); }
    // Adds n to the size, reallocating when the capacity is passed (to size + size/2 with
    // grow-by-half, else by whole steps). A size beyond 2147483647 is refused with file_error.
    virtual void grow(uint32_t n);

    // Writing past the end extends the file; the bytes between the old end and off keep
    // whatever the buffer holds.
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void append(const fileref& data) override;
    void append_int32(uint32_t v) override;
    void append_byte(uint8_t b) override;
    // With a null pointer n bytes are reserved (not written).
    void append(const void* p, uint32_t n) override;
    using filebase::append;

    ustring desc() const override;
    int32_t capacity_bytes() const { return capacity; }
    void set_grow_by_half(bool on) { grow_by_half = on; }

private:
    int32_t step;
    int32_t capacity;
    CRITICAL_SECTION section;
    bool grow_by_half = true;
};
