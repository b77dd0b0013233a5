// filecache: a small block cache in front of another file.
//
// Serves reads and writes from four 4096-byte blocks, loading a block from the underlying file on
// a miss and writing changed blocks back when they are evicted (least recently used first) or
// when the cache is destroyed, which also logs "filecache hits=%d misses=%d". The underlying
// file's size must be a whole number of blocks (assertion "(fsize & (bufsize - 1)) == 0"); a
// range outside the file is refused with file_error.
//
// Threads: every access runs under the cache's own lock, loads and write-backs included. The use
// counter that orders evictions is shared by all caches of the process and atomic.
#pragma once

#include "files/fileref.h"
#include "platform/winsync.h"

class filecache : public filebase {
public:
    QV_TAGGED_NEW("filecache")

    static constexpr uint32_t bufsize = 4096;
    static constexpr int nblocks = 4;

    explicit filecache(const fileref& under);
    ~filecache() override;

    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;

    bool contiguous() const override { return false; }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    void hashdata(lowhash& h) override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void clear() override;
    void zeroslice(uint32_t off, uint32_t n) override;
    unsigned char* getptr(uint32_t off) override;
    ustring desc() const override { return ustring("filecache"); }

    int32_t hit_count() const { return hits; }
    int32_t miss_count() const { return misses; }

private:
    struct block {
        unsigned char* data = nullptr;
        int32_t offset = -1;  // first byte of the block in the file; -1: holds nothing
        uint32_t stamp = 0;   // use counter at the last access
        bool dirty = false;
    };
    // The entry holding the block of off, loaded when missing; (off % bufsize) + n stays in it.
    block& find(uint32_t off, uint32_t n, bool writing);
    template <class F>
    void each_part(const char* op, uint32_t off, uint32_t n, F&& apply);

    CRITICAL_SECTION section;
    fileref under;
    block blocks[nblocks];
    int32_t hits = 0;
    int32_t misses = 0;
};
