// filemap: a memory file whose buffer is a memory-mapped view of a disk file (platform/winfile.h).
// filefilemap: the mapping of an open `file`, which this system does not make (always failed).
//
// Failures never throw: has_error tells (and retryable whether a later attempt may pass). A failed
// or empty mapping has no buffer while its size may be non-zero, so callers ask has_error first.
// A mapping never reaches past the file's end: a read mapping larger than the file is refused, a
// write mapping sets the file's size first. A size the memory kinds cannot hold (above 2147483647)
// is refused as a failure, never cut to fewer bytes.
#pragma once

#include "files/filemem.h"
#include "paths/direlem.h"
#include "platform/wintypes.h"

class file;

class filemap : public filembase {
public:
    QV_TAGGED_NEW("filemap")

    // Reads the file (a size of 0 opens nothing and is no failure).
    filemap(const ustring& path, int64_t size);
    // Writes a restored file: the element's size and modification time; keep opens an existing
    // file and keeps its bytes (an empty one is zero-filled).
    filemap(const ustring& path, const DIRELEM& element, bool keep);
    ~filemap() override;

    ustring desc() const override { return "filemap"; }
    bool has_error(int) const override { return failed; }
    bool statusflag() const override { return false; }
    bool retryable() const override { return retry; }
    bool commit() override;
    int32_t readfile(uint32_t n, fileoffset off, void* dst) override;
    int32_t writefile(uint32_t n, fileoffset off, const void* src) override;

private:
    void open(int64_t size, int32_t mode, int32_t mtime, bool keep, bool encrypted);
    // Maps the whole open file (size bytes) for reading, or reading and writing; false with the
    // error logged and `failed` (and `retry` where waiting may help) set.
    bool map_whole(int64_t size, bool writable);

    bool failed = false;
    bool retry = false;
    ustring path;
    int32_t mode = 0;
    int32_t mtime = 0;
    bool keep = false;
    HANDLE fh = INVALID_HANDLE_VALUE;
    HANDLE mh = nullptr;
};

class filefilemap : public filembase {
public:
    QV_TAGGED_NEW("filefilemap")
    explicit filefilemap(file* f);
    ustring desc() const override { return "filefilemap"; }
    bool has_error(int) const override { return buffer == nullptr; }

private:
    file* fd;
};
