// filecat: a file whose contents are several other files one after the other, without copying.
//
// Puts a header in front of a buffer, gathers a message from pieces, assembles stream and cache
// data. The pieces are kept flat (appending a concatenation appends its pieces) and never empty;
// each entry records the piece's first byte in the whole. Ranges are read, written and cut piece
// by piece; an offset or range outside the concatenation is refused with file_error.
//
// Threads: no lock of its own; built by one thread, then shared read-only.
#pragma once

#include <boost/container/small_vector.hpp>

#include "files/fileref.h"

class filecat : public filebase {
public:
    QV_TAGGED_NEW("filecat")

    explicit filecat(int32_t nparts);
    ~filecat() override;

    void append(const fileref& data) override;
    void append(const void* p, uint32_t n) override;  // a filemem copy of the bytes
    using filebase::append;

    int32_t numchildren() const override;
    fileref getchild(int32_t i) override;  // an index outside the pieces: an empty handle
    int32_t numpieces() const override;
    bool contigchildren() const override;
    void addiovec(iovector& v) override;

    bool contiguous() const override { return false; }
    bool iszero() override { return false; }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    void hashdata(lowhash& h) override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void clear() override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    unsigned char* getptr(uint32_t off) override;
    uint32_t sizecontig(uint32_t off) override;
    fileref slice(uint32_t off, uint32_t n) override;
    using filebase::slice;

    ustring desc() const override;
    void label(ustring& out) const override;
    void color(ustring& out) const override;
    void edges(graphcontext& ctx) override;

private:
    struct entry {
        fileref child;
        int32_t start;
    };
    // Index of the piece holding off (binary search); -1 when no piece holds it.
    int32_t locate(int64_t off) const;
    template <class F>
    void walk(const char* op, uint32_t off, uint32_t n, F&& apply);

    // Two pieces (a header and its data) are the common case: they live in the object itself.
    boost::container::small_vector<entry, 2> vect;
};
