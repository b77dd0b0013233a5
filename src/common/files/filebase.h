// filebase: the abstract, reference-counted file of the whole system.
//
// A filebase is a sequence of bytes with a 32-bit size that may live in memory, on disk, in a
// mapping, in a backup stream, or nowhere at all (a run of zeros, a sink). It is always held
// through the counted handle fileref (files/fileref.h): an object starts with count 0, the first
// handle makes it 1, and the release that brings it back to 0 deletes it.
//
// The kinds (memory files, slices, concatenations, zero and null files, caches, and the disk,
// stream, pipe and appliance kinds of other folders) override the operations below. An operation
// that a kind does not support reports an internal error: the error line names the operation with
// the object's desc() and size, then the assertion "false" is raised, and the neutral value given
// is returned (false, -1, an empty handle). Callers go on with that value.
//
// Offsets and lengths of the 32-bit operations are unsigned 32-bit; fileoffset (64-bit) is used
// wherever a file may pass 4 GiB. The in-memory kinds check every range they are given against
// their size and refuse one outside it with file_error (files/fileoffs.h) before touching a byte.
//
// Threads: the base operations take no lock (besides the atomic reference count); a file object is
// used by one thread at a time unless its kind locks itself (filelist, filecache, and the disk
// and pipe kinds do).
#pragma once

#include <cstdint>
#include <cstdio>

#include "diag/graphable.h"
#include "files/fileoffs.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

class fileref;
class lowhash;

// A data range of a stream kind (what getdatarange reports).
struct filerange {
    bool valid = false;
    fileoffset start = 0;
    fileoffset end = 0;
};

class filebase : public countptr {
public:
    QV_TAGGED_NEW("filebase")

    filebase() noexcept = default;
    explicit filebase(int32_t length) noexcept : len(length) {}
    filebase(const filebase&) = delete;
    filebase& operator=(const filebase&) = delete;
    ~filebase() override;

    // ---- Identity and size ----
    virtual ustring desc() const = 0;        // short text such as "filemem(%d)"
    virtual uint32_t size() const { return static_cast<uint32_t>(len); }
    virtual fileoffset size64() const { return fileoffset(len); }

    // ---- Memory access (meaningful only when contiguous) ----
    virtual bool contiguous() const = 0;
    virtual unsigned char* getbuf() = 0;
    virtual const unsigned char* getconstbuf() const = 0;
    virtual fileoffset offset() const { return 0; }     // slices: start in the source
    virtual fileoffset absoffset() const { return 0; }  // slices: source's absoffset + start

    // ---- Hashing ----
    // Feeds every byte, in order, to the running SHA-1 computation.
    virtual void hashdata(lowhash& h) = 0;
    // SHA-1 of the contents (throws hash_error when the digest cannot be made).
    virtual hashcode hash();
    // Assertion "memcmp(&cur, &res, sizeof(hashcode))==0" when the contents' hash differs.
    virtual void checkhash(const hashcode& expected);

    // ---- Whole-file and range copies ----
    virtual void getdata(void* dst) = 0;        // all size() bytes out
    virtual void setdata(const void* src) = 0;  // size() bytes in
    virtual void clear() = 0;                   // every byte 0
    virtual void getslice(uint32_t off, uint32_t n, void* dst) = 0;
    virtual void setslice(uint32_t off, uint32_t n, const void* src) = 0;
    virtual void zeroslice(uint32_t off, uint32_t n) = 0;
    // Defaults: an offset that does not fit 32 bits reports "fileoffset problem" and is refused
    // (file_error); otherwise getslice / setslice.
    virtual void getslice64(fileoffset off, uint32_t n, void* dst);
    // The file form: nothing is written for a filenull source; otherwise the buffer form with the
    // data's getconstbuf and size (0 for an empty handle).
    virtual void setslice64(fileoffset off, const fileref& data);
    virtual void setslice64(fileoffset off, uint32_t n, const void* src);
    // The form of the ordered-output kinds: backupstream marks Windows backup-stream data (the
    // pipe kinds may convert it). Other kinds ignore the mark and take the file form.
    virtual void setslice64(fileoffset off, const fileref& data, bool backupstream);

    virtual void signalNtfsSourceToNonNtfsTarget(bool on);
    virtual void signalMacOSXSourceToNonMacOSXTarget(bool on);

    // Pointer to the byte at off (memory kinds), or null where a kind has none.
    virtual unsigned char* getptr(uint32_t off) = 0;
    // Bytes from off to the end of the contiguous run: len - off when contiguous and off < len.
    virtual uint32_t sizecontig(uint32_t off);
    virtual fileoffset tailoffset() const { return 0; }

    // ---- Kind queries ----
    virtual bool iszero() { return false; }
    virtual bool isfilezero() const { return false; }
    virtual bool isslice32(fileref& source, int32_t& start);
    virtual bool isfilenull() const { return false; }

    // ---- Slices: (0, whole size) gives a handle on this same object ----
    virtual fileref slice(uint32_t off, uint32_t n);
    virtual fileref slice(fileoffset off, fileoffset n, uint32_t* hint);
    virtual fileref slice64(fileoffset off, fileoffset n);

    // ---- Appending (list, concatenation, disk, pipe and appliance kinds) ----
    virtual void append(const fileref& data);
    virtual void append_int32(uint32_t v);  // 4 bytes in memory order
    virtual void append(const void* p, uint32_t n);
    virtual void append_byte(uint8_t b);

    // ---- Stream kinds ----
    virtual int32_t readfile(uint32_t n, fileoffset off, void* dst);
    virtual int32_t readfilenext(uint32_t n, void* dst);
    virtual int32_t writefile(uint32_t n, fileoffset off, const void* src);
    virtual int32_t writefilenext(const fileref& data);
    virtual bool getdatarange(filerange& range);
    virtual void hook() {}

    // ---- Composite kinds ----
    virtual int32_t numchildren() const { return 0; }
    virtual int32_t numpieces() const { return len != 0 ? 1 : 0; }
    virtual fileref getchild(int32_t i);
    virtual bool inmemory(bool load, bool memmap, bool flag, uint32_t maxlen);
    virtual void addiovec(iovector& v);
    virtual bool contigchildren() const { return contiguous(); }

    // ---- C streams and diagnostics ----
    // Writes / reads exactly size() bytes in 16 KiB blocks; a short fwrite or fread is refused
    // with file_error (the file's contents are then partly written).
    virtual void writestream(FILE* f);
    virtual void hexdump(bool brief, const char* title);
    virtual ustring hexbytes(int32_t count);
    virtual ustring hexrange(int32_t count, int32_t start);
    virtual void readstream(FILE* f);

    // XORs n source bytes into this file's buffer from off (assertion "size() >= (offset +
    // bytes)"; a range outside the file is refused with file_error).
    virtual void xorslice(uint32_t off, const void* src, uint32_t n);
    // XORs a file of the same size into this one (assertion "src->size() == this->size()"). A
    // source without one buffer is read into a copy first; one that is all zeros changes nothing.
    virtual void xorfile(filebase* src);

    // ---- Status ----
    virtual bool has_error(int msgclass) const { (void)msgclass; return false; }
    virtual bool statusflag() const { return false; }
    virtual bool retryable() const { return false; }
    virtual bool commit();
    virtual void noterange(fileoffset off, fileoffset n) { (void)off; (void)n; }

    // ---- Appliance kinds ----
    virtual int32_t beginMarker(fileoffset& off) { (void)off; return 0; }
    virtual int32_t endMarker(fileoffset& begin, fileoffset& end, int32_t& n) {
        (void)begin; (void)end; (void)n;
        return 0;
    }
    virtual int64_t vltstats(int32_t kind, int64_t& value, bool flag) {
        (void)kind; (void)value; (void)flag;
        return 0;
    }
    virtual bool canseek() const { return false; }
    virtual fileoffset seek(fileoffset off, int32_t how) { (void)off; (void)how; return fileoffset::unknown; }
    virtual bool isfilevltwrite() const { return false; }
    virtual bool isclosed() const { return false; }
    virtual void close() {}
    virtual bool trace_log(int32_t type, int32_t subtype, const fileref& payload);

protected:
    // The internal error of an unsupported operation: the error line (fmt receives desc() and
    // size() as its first two arguments, then the extra one when given), then the assertion
    // "false".
    void unsupported(const char* fmt) const;
    void unsupported(const char* fmt, uint32_t extra) const;
    // The assertion "false" alone (for operations whose error line is the assertion itself).
    static void notsupported(const char* file, int line);
    // The same for an operation that returns a pointer: no usable pointer (null).
    static unsigned char* nopointer(const char* file, int line) {
        notsupported(file, line);
        return nullptr;
    }

    int32_t len = 0;  // byte length; the in-memory kinds keep it at or below 2147483647
};

// Number of zero bytes at the front (front true) or the back of a buffer.
uint32_t zerorun(const void* buf, uint32_t n, bool front);
// Every byte zero (true for an empty buffer).
bool iszerobuf(const void* buf, uint32_t n);
