// Zero and null files: kinds that hold no bytes at all.
//
// filezero is a file of a given size whose every byte reads as 0 (runs of zeros without
// allocating them). filenull is a sink of a given size that discards what is written to it; the
// file form of setslice64 skips a null source, which leaves a hole in a sparse target.
// Operations a kind does not support raise the assertion "false" and have no effect. Ranges
// outside the file are refused with file_error.
#pragma once

#include "files/filebase.h"

class filezero : public filebase {
public:
    QV_TAGGED_NEW("filezero")

    explicit filezero(uint32_t n);

    ustring desc() const override;
    void label(ustring& out) const override;
    void color(ustring& out) const override;
    bool contiguous() const override { return false; }
    bool iszero() override { return true; }
    bool isfilezero() const override { return true; }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    unsigned char* getptr(uint32_t off) override;  // a static pair of zero bytes
    void hashdata(lowhash& h) override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void clear() override {}
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    fileref slice(uint32_t off, uint32_t n) override;  // a new filezero of that length
    using filebase::slice;
};

class filenull : public filebase {
public:
    QV_TAGGED_NEW("filenull")

    explicit filenull(uint32_t n);

    ustring desc() const override { return ustring("filenull"); }
    bool contiguous() const override { return false; }
    bool isfilenull() const override { return true; }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    unsigned char* getptr(uint32_t off) override;
    void hashdata(lowhash& h) override;
    void getdata(void* dst) override;
    void setdata(const void*) override {}
    void clear() override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    void setslice64(fileoffset off, uint32_t n, const void* src) override;
    using filebase::setslice64;
};
