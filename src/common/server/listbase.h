// listbase: a fixed-record list image, the form in which the account manager and this client
// exchange lists: a 64-byte header (little-endian fields: sol 0xA1B2C3D4, version, hdrSize,
// recSize, recMax, recCnt, type, depth, timeStart, timeEnd, masterLabelnum, 3 reserved words) and
// recMax slots of recSize bytes. The first u32 of a slot is its flags word; bit 0 marks it used.
//
// The object owns one memory file holding the image; copying in or out always copies bytes. An
// image from outside is accepted only when its header is sound and the image lies whole in the
// bytes given (sizes in 64-bit arithmetic, hdrSize at least 64, at most 64 KiB in all). Header
// fields are read and written field by field. Subclasses (the statistics, name, domain and
// root-hash lists) give the record layouts.
//
// A list belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "files/fileref.h"
#include "strings/ustring.h"

class listbase {
public:
    QV_TAGGED_NEW("listbase")

    static constexpr uint32_t sol_mark = 0xA1B2C3D4u;
    static constexpr uint32_t header_size = 64;
    static constexpr uint32_t size_limit = 65536;
    static constexpr uint32_t used_bit = 0x1;
    static constexpr uint32_t keep_mask = 0xFFF00000u;  // flag bits a filter keeps

    // Header offsets.
    enum : uint32_t {
        off_sol = 0, off_version = 4, off_hdrsize = 8, off_recsize = 12, off_recmax = 16, off_reccnt = 20,
        off_type = 24, off_depth = 28, off_timestart = 32, off_timeend = 40, off_masterlabel = 48, off_rsrv = 52
    };

    listbase() = default;
    // A zero-filled image of recmax slots; recmax 0, or slots too small for their flags word
    // (recsize below 4), leave the list undefined.
    listbase(uint32_t recmax, uint32_t recsize, uint32_t version);
    // A copy of an image given with the number of bytes there; undefined unless it is valid.
    listbase(const void* image, size_t avail);
    // A copy of the other list's whole buffer.
    listbase(const listbase& o);
    listbase& operator=(const listbase& o);
    virtual ~listbase() = default;

    bool defined() const noexcept { return !buf_.isnull(); }
    uint32_t count() const { return field32(off_reccnt); }
    uint32_t version() const { return field32(off_version); }
    uint32_t hdrsize() const { return field32(off_hdrsize); }
    uint32_t recsize() const { return field32(off_recsize); }
    uint32_t recmax() const { return field32(off_recmax); }
    uint32_t type() const { return field32(off_type); }
    void settype(uint32_t t) { setfield32(off_type, t); }
    uint64_t bufsize() const;
    uint64_t usedsize() const;
    const fileref& buffer() const noexcept { return buf_; }

    // Slot index out (recsize bytes); false when undefined or index >= recMax.
    bool get(void* out, uint32_t index) const;
    // The whole image into out, which has room bytes; false when undefined or it does not fit.
    bool copyto(void* out, size_t room) const;
    // f holds a new memory file with a copy of the image.
    bool tofile(fileref& f) const;

    // The image's header is sound and the image lies in avail bytes and in 64 KiB.
    static bool valid(const void* image, size_t avail);
    // The same for this list's own image against size.
    bool valid(uint64_t size) const;

    virtual bool add(const void* rec);
    bool append(const void* rec);
    // Merges another list in, at most maxrec records in all (0: no limit; the maxrec of the
    // request's range record); `accept` is asked with the range record about each record stored
    // from the other list.
    bool append(const listbase& other, uint32_t maxrec, const void* range = nullptr);
    bool set(const void* rec, uint32_t index);
    bool flagop(uint32_t mask, uint32_t index);
    bool setflags(uint32_t index, uint32_t flags);
    bool clearrec(uint32_t index);
    void clearall();
    uint32_t trimrecs(uint32_t count);
    // Copies the used records into dest (room bytes) as a valid image of at most limit records
    // (0: all); without stop_when_full later records wrap to slot 0. False when undefined or the
    // image would not fit room.
    virtual bool compact(void* dest, size_t room, uint32_t limit, bool stop_when_full) const;
    virtual void sort();
    virtual bool accept(uint32_t index, const void* range) { return true; }

    // Replaces the list by a copy of an image (avail bytes there); false and undefined unless valid.
    bool cpyfrom(const void* image, size_t avail);
    bool cpyfrom(const fileref& f);
    bool cpyfrom(const listbase& o) { return cpyfrom(o.buf_); }
    // Works on the image in caller memory (avail bytes there) without copying it: every read and
    // change goes to those bytes. The view stays valid until the next map, cpyfrom or assignment,
    // or the list's destruction; the caller keeps the memory alive and unmoved that long and must
    // not hand it to another list. An invalid image leaves the list as it was and answers false.
    bool map(void* image, size_t avail);
    // Lists are not resized: logs an error and changes nothing.
    void resize();

    // The header as trace lines.
    virtual void print() const;
    // Writes the list in an output format (0/5 plain text, 1 HTML, 2 XML element, 3 XML document,
    // 4 trace lines, 6 --name="value" lines, 7 compact columns, 8 text with the header); the base
    // has no records to write and writes nothing.
    virtual void dump(std::ostream& os, int format) const {}
    // The framing the record kinds' dumps share: the header block (formats 1 and 8), the opening
    // element (2, 3 with the XML declaration first) and the closing element (2, 3).
    void dumpheader(std::ostream& os, int format, const char* element, double xmlversion) const;
    static void dumpend(std::ostream& os, int format, const char* element);

protected:
    uint32_t field32(uint32_t off) const;
    uint64_t field64(uint32_t off) const;
    void setfield32(uint32_t off, uint32_t v);
    uint8_t* slot(uint32_t index) const;
    uint32_t slotflags(uint32_t index) const;
    // Keeps recCnt right for a change of bit 0.
    void countchange(uint32_t oldflags, uint32_t newflags);
    // Slot order of sort: 0 / -1 / 1 for slots a and b.
    virtual int compare(const uint8_t* a, const uint8_t* b) const;

private:
    static bool header_sound(const uint8_t* p, uint64_t avail, uint64_t limit);
    fileref buf_;
};
