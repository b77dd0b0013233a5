// filefile: a filebase reading an operating-system `file` (files/file.h), which can load a copy of
// the file into memory (inmemory), after which reads are served from the copy.
//
// The file is not owned: its creator keeps it alive for the life of the filefile. A read the file
// cannot satisfy whole (it fails, or the file ends first) is an error: file_error, never zeros.
//
// Threads: the copy is guarded by the object's lock.
#pragma once

#include <mutex>

#include "files/filebase.h"
#include "files/fileref.h"

class file;

class filefile : public filebase {
public:
    QV_TAGGED_NEW("filefile")

    explicit filefile(file* f);
    ~filefile() override;

    ustring desc() const override { return "filefile"; }
    void label(ustring& out) const override;
    void color(ustring& out) const override { out = "magenta"; }
    uint32_t size() const override;
    fileoffset size64() const override { return size(); }
    bool contiguous() const override;
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    unsigned char* getptr(uint32_t off) override;
    void getdata(void* dst) override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setdata(const void* src) override;
    void clear() override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    void hashdata(lowhash& h) override;
    // load false: drops the copy. load true: reads the file (at most maxlen bytes when maxlen is
    // not 0) into memory; false when the memory cannot be had, or (with an error line) when the
    // file ends or fails before all of it came: the file then stays unloaded.
    bool inmemory(bool load, bool memmap, bool flag, uint32_t maxlen) override;

private:
    file* fd;
    fileref* mem = nullptr;
    mutable std::recursive_mutex section;
};
