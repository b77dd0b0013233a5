// fileref: the counted handle through which the whole system holds files.
//
// A handle holds one reference on a filebase (files/filebase.h) or nothing ("no file"). Copying
// shares the object, the last handle to let go deletes it. Handles are plain values: copied into
// containers and records, passed and returned by value. The count lives in the object and is
// atomic, so handles that share an object may be copied and dropped on different threads at
// once; one handle object is used by one thread at a time.
//
// Forwarding operations call the held object's operation. On an empty handle the queries answer
// 0 / false, readers and writers -1, commit true; operations that need a file report an internal
// error (the assertion "false") and do nothing.
//
// The factories (newmem, newcat, newslice, ...) make a new object of a kind and attach it,
// releasing what the handle held before. Slice factories refuse a range outside a contiguous
// source with file_error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <utility>

#include "files/filebase.h"

struct evp_cipher_st;  // OpenSSL's EVP_CIPHER
class file;
class DIRELEM;

class fileref {
public:
    fileref() noexcept = default;
    // A handle on an object that is already held elsewhere (a kind handing out a handle to
    // itself): the assertion "refcount > 1" when it was not.
    explicit fileref(filebase* src);
    fileref(const fileref& o) noexcept : fbase(o.fbase) {
        if (fbase) fbase->addref();
    }
    fileref(fileref&& o) noexcept : fbase(o.fbase) { o.fbase = nullptr; }
    ~fileref() { clear(); }

    // Takes the new reference before dropping the old one, so self-assignment and assignment of
    // a handle on the same object leave the count unchanged.
    fileref& operator=(const fileref& o) noexcept {
        if (fbase != o.fbase) {
            filebase* old = fbase;
            fbase = o.fbase;
            if (fbase) fbase->addref();
            if (old) old->delref();
        }
        return *this;
    }
    fileref& operator=(fileref&& o) noexcept {
        if (this != &o) {
            filebase* old = fbase;
            fbase = o.fbase;
            o.fbase = nullptr;
            if (old) old->delref();
        }
        return *this;
    }
    void assign(const fileref& o) noexcept { *this = o; }

    // Holds a newly made object (count 0 before, exactly 1 after: the assertion "refcount == 1"
    // otherwise) and releases the one held before. Nothing when p is the object already held.
    void attach(filebase* p);
    // Empties the handle, then drops its reference (the object may be deleted here).
    void clear() noexcept {
        if (filebase* old = fbase) {
            fbase = nullptr;
            old->delref();
        }
    }

    filebase* base() const noexcept { return fbase; }
    filebase* operator->() const noexcept { return fbase; }
    int32_t getrefcount() const noexcept { return fbase ? fbase->refcount() : 0; }
    bool isnull() const noexcept { return fbase == nullptr; }

    // ---- Forwarding ----
    uint32_t size() const { return fbase ? fbase->size() : 0; }
    fileoffset size64() const { return fbase ? fbase->size64() : fileoffset(0); }
    bool contiguous() const { return fbase && fbase->contiguous(); }
    bool iszero() const { return fbase && fbase->iszero(); }
    bool isfilezero() const { return fbase && fbase->isfilezero(); }
    bool isfilenull() const { return fbase && fbase->isfilenull(); }
    int32_t numchildren() const { return fbase ? fbase->numchildren() : 0; }
    int32_t numpieces() const { return fbase ? fbase->numpieces() : 0; }
    bool contigchildren() const { return fbase && fbase->contigchildren(); }
    ustring image() const;  // desc(), "<null>" for an empty handle
    const unsigned char* getconstbuf() const { return fbase ? fbase->getconstbuf() : nullptr; }
    unsigned char* getbuf() const { return fbase ? fbase->getbuf() : nullptr; }
    unsigned char* getptr(uint32_t off) const;
    const unsigned char* getconstptr(uint32_t off) const { return getptr(off); }

    void append_file(const fileref& data);
    void append_buf(const void* p, uint32_t n);
    void append_string(const ustring& s);
    void append_cstr(const char* s);
    void append_int32(uint32_t v);
    void append_byte(uint8_t b);

    fileref getslice_ref(uint32_t off, uint32_t n) const;            // slice
    fileref slice(fileoffset off, fileoffset n) const;               // slice64
    fileref slice_noflag(fileoffset off, fileoffset n, uint32_t* hint) const;  // hinted slice
    fileref getchild(int32_t i) const;

    fileoffset offset() const { return fbase ? fbase->offset() : fileoffset(0); }
    fileoffset tailoffset() const;  // an empty handle: internal error, 0
    int32_t readfile(uint32_t n, fileoffset off, void* dst) const { return fbase ? fbase->readfile(n, off, dst) : -1; }
    int32_t readfilenext(uint32_t n, void* dst) const { return fbase ? fbase->readfilenext(n, dst) : -1; }
    int32_t writefile(uint32_t n, fileoffset off, const void* src) const {
        return fbase ? fbase->writefile(n, off, src) : -1;
    }
    bool commit() const { return fbase ? fbase->commit() : true; }
    bool has_error(int msgclass) const { return fbase && fbase->has_error(msgclass); }
    bool retryable() const { return fbase && fbase->retryable(); }
    bool statusflag() const { return fbase && fbase->statusflag(); }
    void xorslice(uint32_t off, const void* src, uint32_t n) const {
        if (fbase) fbase->xorslice(off, src, n);
    }
    hashcode hash() const;  // an empty handle: internal error, the hash of no bytes
    void dumpgraph(FILE* f) const {
        if (fbase) fbase->dumpgraph(f, "root");
    }

    // ---- Whole-file operations ----
    // Copies data's bytes into this file at off (assertion "offset + data.size() <= size()"; a
    // range outside this file is refused with file_error).
    void setslice(uint32_t off, const fileref& data);
    bool isequal(const fileref& o) const;  // same size and bytes; two empty handles are equal
    bool isless(const fileref& o) const;   // shorter first, then bytewise (unsigned)
    fileref& operator^=(const fileref& src);
    void tomemory();  // replaces a non-contiguous object by a filemem copy of its bytes
    char* getslice_text(uint32_t off, uint32_t n, ustring& out) const;
    void gettext(ustring& out) const;
    // XDR opaque: 4-byte big-endian length, the data, zero bytes to a multiple of 4.
    void append_counted(const fileref& data);
    // This handle gets a new filemem of n bytes filled by src's readfilenext; total grows by the
    // count read; true only when all n bytes came.
    bool readnext_mem(const fileref& src, uint32_t n, int64_t& total);
    static bool canopen(const ustring& path);

    // ---- Factories (each attaches a new object; returns this handle) ----
    fileref& newmem(uint32_t n);
    fileref& newmem_mayfail(uint32_t n);
    fileref& newmem_copy(const void* p, uint32_t n);
    fileref& newmem_cstr(const char* s);
    fileref& newmem_string(const ustring& s);
    fileref& newmem_copyof(const fileref& src);
    fileref& newmemview(const void* p, uint32_t n);
    fileref& newfilelist_sized(int32_t blocksize);
    fileref& newcat(int32_t nparts);
    fileref& newzero(uint32_t n);
    fileref& newnull(uint32_t n);
    fileref& newcache(const fileref& under);
    // Disk kinds (files/fileref_disk.cpp). A filefile or filefilemap reads an open file that
    // its creator keeps alive; newfilemap maps a file for reading (path, size) or for a restore
    // (path, element, keep); newdisk makes a filedisk: (path, size or -1, mode 1 write / else
    // read, exclusive, keep open), (path, mode) kept open at the file's size, or a restore target
    // from an element.
    fileref& newfilefile(file& f);
    fileref& newfilefilemap(file& f);
    fileref& newfilemap(const ustring& path, int64_t size);
    fileref& newfilemap(const ustring& path, const DIRELEM& element, bool keep);
    fileref& newdisk(const ustring& path, int64_t size, int32_t mode, bool exclusive, bool keepopen);
    fileref& newdisk(const ustring& path, int32_t mode);
    fileref& newdisk(const ustring& path, const DIRELEM& element);
    // A Windows file read from start to end (files/filestream.h): opened with filestream::create
    // (path, size, not exclusive, through the backup calls, raw encrypted, open flags).
    fileref& newfilestream(const ustring& path, int64_t size, bool use_backup_calls, bool encrypted, uint32_t flags);
    // A mailbox item's message stream (mapifilestream); the offset is not used by this host.
    fileref& initmapistream(const ustring& path, const DIRELEM& element, int64_t offset);
    fileref& newslice32(const fileref& src, uint32_t off, uint32_t n);
    fileref& newslice64(const fileref& src, fileoffset off, uint32_t n);
    fileref& newslice(const fileref& src, fileoffset off, fileoffset n);
    // ---- Pipe files (files/filepipe.h, files/filepipeasync.h) ----
    // A pipe to a C stream (closed at the end with closeit, else flushed).
    fileref& newfilepipe(FILE* f, bool ntfs, bool mac, bool closeit);
    // A pipe to a descriptor: a socket when is_socket; commit closes it with closeit.
    fileref& newfilepipesock(int fd, bool is_socket, bool ntfs, bool mac, bool closeit);
    // An asynchronous pipe in front of writer, which it takes over (left empty).
    fileref& newfilepipeasync(fileref& writer, int32_t maxmb);
    // Both outputs at once; both handles are taken over.
    fileref& newfileteeout(fileref& primary, fileref& secondary);
    // out gets a new filelist holding a copy of this file's range [off, off + n).
    void take_slice(fileref& out, uint32_t off, uint32_t n) const;

    // ==== Compressed and enciphered buffers (files/fileref_compress.cpp) ====
    // One self-describing byte layout, stored in backups and caches and sent over the wire, so
    // it is bit for bit fixed (integers little-endian):
    //   layout 1: u16 1, u32 source size, u8 compression mode (0 stored, 3 LZO), u8 encryption
    //             mode 0..4, u64 checksum64 of the source (0: not checked), then the payload (the
    //             LZO1X-1 stream or the source bytes), enciphered whole when the mode is not 0;
    //   layout 2: the bytes 02 00 DD 71, then the source bytes;
    //   zlib:     u16 source size (at most 0xFFFD), or u16 0 and u32 size; then the zlib stream.
    // Compression comes first, then encipherment. Operations work on the held buffer and, when
    // they succeed, leave the handle holding the result; a failed one leaves the data as it was
    // (possibly made contiguous). Integer results: 1 done, 0 not worthwhile (data unchanged),
    // negative failure; every failure leaves a line in the log. Keys are never logged. Nothing
    // is kept between calls: any thread may work on its own buffers.
    enum : int32_t {  // compression modes (the engine's words "none", "default", "zlib", "lzo")
        compmode_none = 0,
        compmode_default = 1,  // LZO
        compmode_zlib = 2,
        compmode_lzo = 3,
        compmode_format2 = 4,  // layout 2; with encipherment: layout 1, stored
    };
    enum : int32_t {  // encryption modes
        encmode_none = 0,
        encmode_aes_128_ecb = 1,
        encmode_aes_128_cbc = 2,
        encmode_aes_256_ecb = 3,
        encmode_aes_256_cbc = 4,
    };
    static constexpr int32_t compdefault = 0;  // zlib levels compdefault (zlib's own) .. compmax
    static constexpr int32_t compmax = 9;
    static constexpr int32_t enckeysize[5] = {0, 16, 16, 32, 32};  // key bytes per encryption mode
    // Largest source size a reader accepts from a header, before the bound that the payload's own
    // length sets (a stream cannot inflate beyond its format's maximum ratio). Tests may lower it.
    static inline uint32_t uncompress_limit = 0x7FFFFFFF;

    // The cipher name of a mode ("AES-128-ECB" ...), "Unknown encmode(%d)" for another number.
    static ustring encmode_name(int32_t enc);
    // The OpenSSL cipher of a mode 1..4 (null, after the assertion, for another number).
    static const evp_cipher_st* cipher_for_mode(int32_t enc);

    // Compresses (mode 0..4, level compdefault..compmax, keeping the result only when it is at
    // most percent % of the source), then enciphers with key when enc is not 0. compressed tells
    // whether the payload is compressed. Mode 0 without encipherment leaves the buffer as it is.
    // A failed encipherment leaves the source bytes, never a header naming a cipher not applied.
    bool compress(int32_t percent, int32_t level, int32_t mode, int32_t enc, bool& compressed, fileref key);
    // Reads any of the three layouts back into the source bytes; key is needed for enciphered
    // buffers. Sizes, checksums and lengths are checked against the bytes present: a damaged or
    // truncated buffer answers false and leaves the handle holding the (contiguous) input.
    bool uncompress(fileref key);
    // One cipher pass of this file into dst (a new filemem of size + 16 when dst is empty; a dst
    // smaller than that gives -1). On success dst is cut to the bytes produced and the result is
    // its size before the cut. A key of the wrong length or a mode outside 1..4 gives -2, cipher
    // steps -2 .. -5, an impossible output length -6.
    int32_t encrypt(fileref& dst, int32_t enc, fileref key);
    int32_t decrypt(fileref& dst, int32_t enc, fileref key);
    // The steps of compress and uncompress.
    int32_t zlib_compress(int32_t percent, int32_t level, int32_t enc);
    int32_t zlib_uncompress();
    int32_t lzo_compress(int32_t percent, int32_t enc);
    int32_t lzo_uncompress();
    int32_t compose_format2();
    int32_t uncompress_format2();
    int32_t compose_encrypted(int32_t enc);
    int32_t decrypt_only();
    // Fills the 16-byte layout-1 header for n source bytes at src.
    static void init_header(unsigned char* hdr, const void* src, uint32_t n, int32_t compmode, int32_t enc);
    // The encryption mode named by the buffer's header (0 for layout 2); -1 empty or not
    // contiguous, -2 short layout 1, -3 unknown layout, -4 a mode outside 0..4.
    int32_t is_encrypted() const;
    // ==== end ====

private:
    filebase* fbase = nullptr;
};

// Moves a handle passed by value into a member.
inline void fileref_store_member(fileref& member, fileref value) noexcept { member = std::move(value); }

// Stream output: the size in decimal, then the raw bytes. Input: a decimal size (leading white
// space skipped), then that many bytes into a new memory file (an empty filemem for 0 or less; a
// filemem up to 1 MiB, beyond that a filelist grown as the bytes arrive, so the announced size
// never allocates ahead of the data); a short read is refused with file_error and leaves the
// handle as it was.
std::ostream& operator<<(std::ostream& os, const fileref& f);
std::istream& operator>>(std::istream& is, fileref& f);
