// Slices: a file that shows a range of another file without copying it.
//
//   fileslice     - the base: the source (one shared reference), the start and the length
//   fileslice32   - 32-bit start, 32-bit size
//   fileslice64   - 64-bit start, 32-bit size
//   fileslice6464 - 64-bit start, 64-bit size (the filebase size field stays 0)
//
// Reads, writes and hashing of a slice are those of the range in the source. Every offset and
// length given to a slice is checked against the slice's size in 64-bit arithmetic and a range
// outside it is refused with file_error; a slice over a contiguous source must itself lie inside
// the source (checked when it is made). Slicing a slice cuts the source directly, so chains stay
// one level deep.
//
// Threads: no lock of its own; a slice shares its source's rules.
#pragma once

#include "files/fileref.h"

class fileslice : public filebase {
public:
    QV_TAGGED_NEW("fileslice")

    ~fileslice() override;

    // The start in the source as 32 bits (through fileoffset::to32 for the 64-bit kinds).
    virtual uint32_t offset32() const;
    fileoffset offset() const override { return start; }
    fileoffset size64() const override { return length; }
    const fileref& source_ref() const { return source; }

    void label(ustring& out) const override;
    void color(ustring& out) const override;
    void edges(graphcontext& ctx) override;
    bool contiguous() const override { return source.contiguous(); }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    fileoffset absoffset() const override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void clear() override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    void getslice64(fileoffset off, uint32_t n, void* dst) override;
    void setslice64(fileoffset off, const fileref& data) override;
    void setslice64(fileoffset off, uint32_t n, const void* src) override;
    // Passed to the source at start + off with the mark (a slice of a pipe file).
    void setslice64(fileoffset off, const fileref& data, bool backupstream) override;
    void signalNtfsSourceToNonNtfsTarget(bool on) override;
    void signalMacOSXSourceToNonMacOSXTarget(bool on) override;
    unsigned char* getptr(uint32_t off) override;
    bool iszero() override;
    void hashdata(lowhash& h) override;
    fileref slice(uint32_t off, uint32_t n) override;
    fileref slice64(fileoffset off, fileoffset n) override;
    using filebase::slice;

protected:
    fileslice(const fileref& src, int64_t off, int64_t n, bool sized32);
    // Refuses [off, off + n) unless it lies inside the slice.
    void check(const char* op, int64_t off, int64_t n) const;
    ustring source_desc() const { return source.image(); }

    fileref source;
    int64_t start;   // first byte in the source
    int64_t length;  // bytes shown
};

class fileslice32 : public fileslice {
public:
    QV_TAGGED_NEW("fileslice32")
    fileslice32(const fileref& src, int32_t off, int32_t n);
    ustring desc() const override;
    uint32_t offset32() const override { return static_cast<uint32_t>(start); }
    bool isslice32(fileref& src, int32_t& off) override;
};

class fileslice64 : public fileslice {
public:
    QV_TAGGED_NEW("fileslice64")
    fileslice64(const fileref& src, int64_t off, int32_t n);
    ustring desc() const override;
};

class fileslice6464 : public fileslice {
public:
    QV_TAGGED_NEW("fileslice6464")
    fileslice6464(const fileref& src, int64_t off, int64_t n);
    ustring desc() const override;
    uint32_t size() const override { return fileoffset(length).to32(); }
};
