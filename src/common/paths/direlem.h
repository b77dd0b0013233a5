// DIRELEM: the metadata of one file, directory, volume root or virtual item as the engine carries
// it through backup, listing, caching, browsing and restore, and DIRELEMp, its counted handle.
//
// An element holds its fixed fields (hash, time, attribute bits, kind, sizes, name, path) and an
// implementation record (paths/direlemimpl.h) with the Unix and Windows attribute blocks, the
// security stream and the list of metadata records that carry everything else. Its stored forms:
//   - the packed listing entry (dolayout / initialize, direlem_layout.cpp);
//   - the self-describing exported form (export_metadata / inflate, direlem_export.cpp);
//   - the metadata sections stored after a Windows file's entry (direlem_meta.cpp);
//   - the target path below a base folder (calculate_file_path, direlem_path.cpp).
// Every packed form is little-endian, written and read field by field; every length read from
// data is checked against the bytes present in 64-bit arithmetic, and records and security bytes
// read from a listing are slices of it, not copies.
//
// Packed listing entry, current form (offsets from the entry's first byte):
//   0  hash (20)         20 u16 entry length (<= 65,000)   22 u8 record count
//   23 u8 marker 254/255 24 u32 base_mtime                 28 u8 base_attr
//   29 u8 N              30 u64 size                        38 name (N bytes)
//   stat part when base_attr & 0x80: u8 kind, u8 L (255: u32 L follows), L body bytes
//     (unixreg 12 [, unixsp 16 for kind 2 | ntattrs u32, volume-root u8 for kinds 3, 4], security)
//   records: u16 D, u8 kind, D bytes; a name over 255 bytes adds a kind-27 record.
// Old form (byte 23 below 254): hash, u32 base_mtime, u32 size (0xFFFFFFFF: u64 after the fixed
// part), u8 base_attr, u8 N, [u64 size], name, stat part; no records, no length.
//
// An element is not locked: one thread changes it at a time. Its count is atomic, so handles may
// be copied and dropped on any thread. Copies share the records, the security and extra buffers
// and the location objects with their source; changing a shared record through one element
// changes what the other sees.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "paths/direlemimpl.h"
#include "paths/location.h"
#include "paths/upath.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

class associd;
class xml_messagep;
struct server_object;  // server/server_object.h

class DIRELEM : public countptr {
public:
    QV_TAGGED_NEW("DIRELEM")

    // base_attr bits.
    enum : uint8_t {
        attr_readonly = 0x01, attr_hidden = 0x02, attr_system = 0x04, attr_link = 0x08,
        attr_directory = 0x10, attr_internal = 0x20, attr_skip = 0x40, attr_has_stat = 0x80,
    };
    // Limits of the packed entry.
    static constexpr uint32_t max_entry = 65000;
    static constexpr uint32_t fixed_current = 38;
    static constexpr uint32_t fixed_old = 30;
    static constexpr int32_t name_limit = 255;
    static constexpr int32_t longname_limit = 4095;
    // The exported form.
    static constexpr uint32_t export_magic = 0xFEFFA021u;
    static constexpr uint32_t export_header = 40;
    static constexpr uint8_t export_version = 2;
    enum : uint32_t { export_unixsp = 0x1, export_browse = 0x2 };
    // Result codes of inflate.
    enum : int32_t {
        inflate_short = 2, inflate_nomagic = 3, inflate_toolong = 4, inflate_done = 5,
        inflate_version = 6, inflate_badend = 7, inflate_norecord = 8, inflate_cancelled = 9,
    };

    DIRELEM();
    // An element filled from the local disk (initialize_frompath); a failure sets the never-equal
    // mark and throws nothing.
    DIRELEM(const upath& p, bool is_virtual);
    DIRELEM(const DIRELEM& o);
    DIRELEM& operator=(const DIRELEM& o);
    ~DIRELEM() override;

    // Resets the element; keep_records keeps the record list.
    void clear(bool keep_records = false);

    // ---- small accessors
    const hashcode& file_hash() const noexcept { return hash; }
    void set_hash(const hashcode& h) noexcept { hash = h; }
    bool is_empty_data() const;
    uint32_t get_base_mtime() const noexcept { return base_mtime; }
    void set_base_mtime(uint32_t t) noexcept { base_mtime = t; }
    uint8_t get_base_attr() const noexcept { return base_attr; }
    bool is_readonly() const noexcept { return (base_attr & attr_readonly) != 0; }
    bool is_hidden() const noexcept { return (base_attr & attr_hidden) != 0; }
    bool is_directory() const noexcept { return (base_attr & attr_directory) != 0; }
    bool is_internal() const noexcept { return (base_attr & attr_internal) != 0; }
    bool should_skip_this_file() const noexcept { return (base_attr & attr_skip) != 0; }
    bool has_stat() const noexcept { return (base_attr & attr_has_stat) != 0; }
    void set_directory(bool on) noexcept { setbit(base_attr, attr_directory, on); }
    void set_internal(bool on) noexcept { setbit(base_attr, attr_internal, on); }
    void set_has_stat() noexcept { base_attr |= attr_has_stat; }
    void set_attr_link() noexcept { base_attr |= attr_link; }
    void clear_attr_link() noexcept { base_attr &= uint8_t(~attr_link); }
    // The directory bit and xflags 0x01 together.
    void set_directory_root() noexcept {
        base_attr |= attr_directory;
        xflags |= 0x01;
    }
    bool get_xflag0() const noexcept { return (xflags & 0x01) != 0; }
    void set_xflag0(bool on) noexcept { setbit(xflags, 0x01, on); }
    void set_xflag7() noexcept { xflags |= 0x80; }
    bool get_extbit2() const noexcept { return (extbits & 0x04) != 0; }
    bool get_extbit5() const noexcept { return (extbits & 0x20) != 0; }
    void set_extbit5(bool on) noexcept { setbit(extbits, 0x20, on); }
    void set_skip() noexcept { base_attr |= attr_skip; }
    uint8_t get_kind() const noexcept { return kind; }
    void set_kind(uint8_t k) noexcept { kind = k; }
    bool is_unix_file() const noexcept { return kind == 1 || kind == 2 || kind == 11 || kind == 21; }
    bool is_unix_or_nt_file() const noexcept { return !is_directory() && (is_unix_file() || kind == 4); }
    bool is_kind_nt() const noexcept { return kind == 4; }
    bool is_kind_11() const noexcept { return kind == 11; }
    bool is_kind_21() const noexcept { return kind == 21; }
    bool is_ntfs_or_root() const noexcept { return kind == 3 || kind == 4 || volroot != 0; }
    void set_kind_unixsp() noexcept { kind = 2; }
    static int kind_family(int k) noexcept;
    bool is_virtual() const noexcept { return (xflags & 0x02) != 0; }
    void set_virtual() noexcept;
    // A hidden virtual element (the assertions "kind == 9" and "elem_is_mapi").
    void set_virtual_hidden();
    bool is_volume_root() const noexcept { return volroot != 0; }
    void set_volume_root(bool on) noexcept { volroot = on ? 1 : 0; }
    bool has_wide_marker() const noexcept { return (xflags2 & 0x08) != 0; }
    void set_wide_marker(bool on) noexcept { setbit(xflags2, 0x08, on); }
    bool is_reparse_point() const noexcept { return (xflags & 0x20) != 0; }
    uint64_t file_size() const noexcept { return size; }
    void set_size(uint64_t s) noexcept { size = s; }
    void set_sizes(uint64_t s) noexcept { size = nominalsize = s; }
    uint64_t get_nominalsize() const noexcept { return nominalsize; }
    void set_nominalsize(uint64_t s) noexcept { nominalsize = s; }
    int8_t get_percent() const noexcept { return percent; }
    void set_percent(int8_t p) noexcept { percent = p; }
    uint8_t get_fstype() const noexcept { return fstype; }
    void set_fstype(uint8_t t) noexcept { fstype = t; }
    uint8_t get_extbits() const noexcept { return extbits; }
    void set_extbits(uint8_t b) noexcept { extbits = b; }
    uint8_t get_extflags() const noexcept { return extflags; }
    void set_extflags(uint8_t v) noexcept { extflags = v & 3; }
    uint8_t get_reparse_kind() const noexcept { return reparse_kind; }
    void set_reparse_kind(uint8_t k) noexcept { reparse_kind = k; }

    // Unix attribute blocks.
    uint16_t get_mode() const noexcept { return impl->unixreg.st_mode; }
    uint16_t get_mode2() const noexcept { return uint16_t(impl->unixreg.st_mode2); }
    uint32_t get_uid() const noexcept { return impl->unixreg.st_uid; }
    uint32_t get_gid() const noexcept { return impl->unixreg.st_gid; }
    void set_mode_uid_gid(uint16_t mode, uint32_t uid, uint32_t gid) noexcept;
    uint32_t get_dev() const noexcept { return impl->unixsp.st_dev; }
    uint32_t get_ino() const noexcept { return impl->unixsp.st_ino; }
    uint32_t get_nlink() const noexcept { return impl->unixsp.st_nlink; }
    uint32_t get_rdev() const noexcept { return impl->unixsp.st_rdev; }
    void set_unixsp(uint32_t dev, uint32_t rdev, uint32_t ino, uint32_t nlink) noexcept;
    // One Unix special value; kind 0 or 1 becomes 2.
    void set_dev(uint32_t v) noexcept { impl->unixsp.st_dev = v, to_kind2(); }
    void set_ino(uint32_t v) noexcept { impl->unixsp.st_ino = v, to_kind2(); }
    void set_nlink(uint32_t v) noexcept { impl->unixsp.st_nlink = v, to_kind2(); }
    void set_rdev(uint32_t v) noexcept { impl->unixsp.st_rdev = v, to_kind2(); }
    uint64_t inode_number() const noexcept {
        return uint64_t(impl->unixsp.st_rdev) << 32 | impl->unixsp.st_ino;
    }
    void set_inode64(uint64_t value);
    uint32_t get_ntattrs() const noexcept { return impl ? uint32_t(impl->ntattrs) : 0; }
    // Windows attribute word: archive, reparse, encrypted and offline bits follow it (a volume root
    // loses hidden and system and gains directory).
    void set_ntflags(uint32_t attributes);
    // The reparse-point bit and attribute 0x400 together; clearing them makes the kind REPARSE_NONE.
    void set_reparse_point(bool on) noexcept {
        setbit(xflags, 0x20, on);
        impl->ntattrs = on ? (impl->ntattrs | 0x400) : (impl->ntattrs & ~0x400);
        if (!on) reparse_kind = 3;
    }
    bool never_equal() const noexcept { return (xflags2 & 0x01) != 0; }
    void set_never_equal(bool on) noexcept { setbit(xflags2, 0x01, on); }

    // Name and path.
    const ustring& name() const noexcept { return file_name; }
    void setname(ustring n) { file_name = std::move(n); }
    upath fullpath() const { return path; }
    void setpath(const upath& p) { path = p; }

    // Security and extra buffers (shared, never copied).
    fileref get_security() const { return impl->security; }
    void set_security(fileref f) { impl->security = std::move(f); }
    void clear_security() { impl->security.clear(); }
    uint32_t security_size() const { return impl->security.isnull() ? 0 : impl->security.size(); }

    // Records.
    direlemimpl& records() noexcept { return *impl; }
    const direlemimpl& records() const noexcept { return *impl; }
    bool delete_record(int32_t k) { return impl->delrecs(k); }
    int32_t add_dephash(const hashcode& h) { return impl->adddephash(h); }
    void drop_subhashes() { impl->delrecs(5); }
    // An element carries record 15 (u32 seconds) or record 47 (FILETIME units), never both; a
    // directory stores access time 0 unless x15 bit 0x8000 is set (x15 bit 0x4000: every element).
    bool get_ext_times(uint32_t& ctime, uint32_t& atime, uint32_t& third) const;
    bool set_ext_times(uint32_t ctime, uint32_t atime);
    bool get_ext64_times(uint64_t& mtime, uint64_t& ctime, uint64_t& atime) const;
    bool set_ext64_times(uint64_t mtime, uint64_t ctime, uint64_t atime);
    bool get_short_name(ustring& out) const;
    bool set_short_name(const ustring& s);
    bool get_record_kind19(bool& v) const;
    bool set_record_kind19(bool v);
    bool get_backup_tag(ustring& out) const;
    bool set_backup_tag(const ustring& tag);
    bool get_record21(fileref& out) const;
    bool set_record21(fileref data);
    bool get_designator(uint8_t& type, uint64_t& a, uint64_t& b) const;
    bool set_designator(uint8_t type, uint64_t a, uint64_t b);
    bool has_designator(uint8_t type) const;
    bool has_record_kind23() const { return has_designator(7); }
    bool has_record_kind23_volume() const { return has_designator(8); }
    bool has_record_kind23_globalroot() const { return has_designator(9); }
    // Directory totals (record 38): laid-out size, directory count, non-directory count; zeros
    // when missing. The adders work on directories only.
    bool get_dirtotals(uint64_t& laidout, uint64_t& dirs, uint64_t& nondirs) const;
    bool set_dirtotals(uint64_t laidout, uint64_t dirs, uint64_t nondirs);
    bool add_to_dirtotals(uint64_t laidout, uint64_t dirs, uint64_t nondirs);
    void count_child(const DIRELEM& child);
    void store_volume_record();
    // The path is a UNC server element followed by a share element, nothing else.
    bool is_unc_share_root() const;
    fileref get_extra() const { return impl->extra; }
    void set_extra_copy(const void* p, uint32_t n);
    bool nt_hidden() const noexcept { return kind == 4 && (get_ntattrs() & 0x2); }
    bool nt_temporary() const noexcept { return kind == 4 && (get_ntattrs() & 0x100); }
    bool nt_encrypted() const noexcept { return kind == 4 && (get_ntattrs() & 0x4000); }
    bool nt_system(bool allow_fat) const noexcept {
        return (get_ntattrs() & 0x4) && (kind == 4 || (kind == 3 && allow_fat));
    }
    bool is_sparse() const noexcept { return (get_ntattrs() & 0x200) != 0; }
    void clear_sparse() noexcept { impl->ntattrs &= ~0x200; }
    bool not_unix_special() const noexcept { return (xflags2 & 0x02) == 0; }
    bool is_unix_special_file() const noexcept { return (xflags2 & 0x02) != 0; }
    // Marks a Unix special file; kind 4 becomes 3. Answers the kind.
    int set_unix_special();

    // Locations (shared between copies).
    const std::shared_ptr<location>& get_location_ptr() const noexcept { return loc; }
    // Records 26, 36 and 45 go; the element holds a copy. With check, an inconsistent location is
    // traced.
    void set_location(const location& l, bool check = false);
    void clear_location();
    location getlocation() const;
    const std::shared_ptr<location>& get_metadata_location() const noexcept { return metaloc; }
    void set_metadata_location(const location& l);
    void clear_metadata_location();
    // The metadata location's identifier from the hash; without one a fatal message.
    void set_metadataid_hash(const hashcode& h);
    ustring dataloc_text() const;
    ustring metaloc_text() const;
    // initialize, then the data location at the running offset, which moves on by its coverage.
    bool initialize_with_location(const fileref& in, uint32_t& off, const upath& parent, int64_t& running);

    // Equality of the fields listings and caches compare (hash, size, stat values, security and
    // records take no part).
    bool operator==(const DIRELEM& o) const;
    bool operator!=(const DIRELEM& o) const { return !(*this == o); }

    // ---- text forms and cache comparison (direlem_text.cpp)
    // "dir" or "file" with the name attributes, "system" and "internal"; full adds protection,
    // user, group, size, date (UTC), inode, links and fstype. Either table may be null.
    xml_messagep& toxml(xml_messagep& out, const ustring& prefix, bool full, associd* users, associd* groups) const;
    // "drwxr-xr-x" from the directory bit and the mode.
    ustring protection_text() const;
    bool cache_compare(const DIRELEM& o, bool full, bool tolerant) const;
    bool ext_times_equal(const DIRELEM& o) const;
    int filecache_extflags() const;
    // The listing line: the path alone, the column form or the record form.
    ustring& format_listing(ustring& out, const upath& p, bool longform, associd* users, associd* groups,
                            bool recordform, bool inode, int number) const;
    // The object record of the server listing.
    ustring& format_object_record(ustring& out, const upath& p, associd* users, associd* groups, const ustring& mhash,
                                  const ustring& omhash) const;
    // The file-system name of a volume (the XML "fstype"); null gives an empty text. Installed by
    // the platform layer before worker threads run.
    static inline ustring (*fstype_name)(const ustring& first_element) = nullptr;

    // ---- member and record synchronisation
    void members_to_records(int kind_written, bool skip_metadata_location);
    void records_to_members(int k);

    // ---- packed listing entry (direlem_layout.cpp)
    // Appends one entry. False when the security bytes were dropped for size (the entry is then
    // written without them) or when the entry would exceed 65,000 bytes (nothing written).
    bool dolayout(fileref& out, bool wide_size = false, bool current_form = true, bool unixsp_for_kind1 = false,
                  int32_t security_limit = 0, bool skip_metadata_location = false);
    // Reads the entry (or exported form) at off and moves off past it. False at the end of the
    // input and for a damaged entry (a length that runs past the entry or the input); off is then
    // left where it was.
    bool initialize(const fileref& in, uint32_t& off, const upath& parent = upath(), int path_option = 0);
    // The name cut at a character boundary to at most limit bytes, keeping the extension.
    ustring layout_name(int32_t limit) const;
    // Offset of hash n in the listing; -1 (as unsigned) when there is none: no records, an old
    // form, or a first record that is not the sub-hash record.
    static uint32_t get_hash_off(const fileref& listing, uint32_t off, int32_t n);

    // ---- exported form (direlem_export.cpp)
    void export_metadata(fileref& out, uint32_t options = 0);
    int32_t inflate(const fileref& in, bool ignore_security, uint32_t& off);

    // ---- metadata sections (direlem_meta.cpp)
    // One section at off: i32 length, i8 kind (0 pre, 1 post), data. False at the end and for a
    // damaged header (negative or overlong length, unknown kind); off is then unchanged.
    static bool extract_extrametadata(const fileref& data, uint32_t& off, int32_t& kind, fileref& section);
    // The security stream (id 3, no name) of a run of backup-stream headers becomes the security
    // buffer (a slice). False when none is found or a header or stream runs past the section.
    bool locate_security_object(const fileref& metadata);
    bool get_prepost_metadata(fileref tgtdata, fileref& pre, fileref& post, const upath& parent, bool pathisfull);
    bool initialize_quendelmetadata(fileref tgtdata, bool& has_extra, const upath& parent, bool pathisfull);

    // ---- target path (direlem_path.cpp)
    // The element's path below base. A name from a backup never leads out of a non-empty base:
    // ".", ".." and empty elements are refused (false, err says why, out unchanged).
    bool calculate_file_path(const upath& base, bool asis, upath& out, ustring* err = nullptr);

    // ---- from the local file system (direlem_disk.cpp)
    // Every call that fails at the system reports "direlem error:..." through report_error, which
    // leaves the thread's last error as the failed call set it.
    // Path and name from p, the rest from the disk; true when the disk part succeeded.
    bool initialize_frompath(const upath& p, bool is_virtual);
    // Attributes, sizes, times, volume facts and security of an element whose path and name are
    // set; quick skips the hard-link probe and the security.
    bool initialize_fromdisk(bool quick);
    // The attribute, size and time step alone (GetFileAttributesExW, else through a handle).
    bool read_attributes();
    // Link count and file index of a file with more than one link; sets extbits 0x02. A failed
    // attribute read or open fails the probe.
    bool init_ntfs_hardlink();
    // The element stands for a drive, volume or server root.
    bool is_drive_designator() const;
    // Clears the archive attribute on disk (when the element carries it).
    bool clear_archive_attribute();
    // Writes "direlem error:<op> "<path>", LastError=<code> (<text>)" as a warning or a trace line,
    // sets the thread's last error to code and answers it.
    uint32_t report_error(const char* op, bool warning, uint32_t code) const;

    // ---- restore to disk (direlem_restore.cpp)
    // Below the restore root (this element's, else the process-wide one; none when both are
    // empty) every creation and open resolves beneath it: a link in the destination that leads
    // out of it makes the step fail (ERROR_CANT_ACCESS_FILE) instead of writing outside.
    static inline upath restore_destination;  // set up before worker threads restore
    void set_restore_root(const upath& root) { restore_root = root; }
    upath effective_restore_root() const { return restore_root.numelems() > 0 ? restore_root : restore_destination; }
    // Creates the file or folder with its attributes, short name and security. A designator, a UNC
    // share root or a path that may not be created is skipped (already_existed, true); an existing
    // plain file is reused unless x18 bit 0x20000 is set. False with the last error of the failed
    // step.
    bool createforrestore(bool permissions, bool to_stdout, bool ignore_existing, bool set_short_name,
                          bool& security_removed, bool& was_open, bool& already_existed, bool resecure_existing,
                          bool interceptor_check, int reparse_arg = 0);
    // Times, attributes and security once the data is written; handle is an open handle of the
    // file or INVALID_HANDLE_VALUE.
    bool set_file_attributes(bool set_permissions, void* handle, bool skip_times);
    // Takes a free name beside the existing item: "base(N).ext" for N = 1, 2, ..., claimed by an
    // exclusive create, so two restores never take the same name.
    void rename();

    // ---- fillers from other sources and derived values (direlem_fill.cpp)
    // From an archive header: the element is cleared with its records, then takes the times,
    // sizes, the whole base_attr byte and the name; ctime and atime go to the extended times.
    void init_from_header(uint32_t ctime, uint32_t atime, uint32_t mtime, uint64_t bytes, uint8_t attr,
                          const ustring& name);
    // The same with the content hash.
    void init_from_header_hash(const hashcode& h, uint32_t ctime, uint32_t atime, uint32_t mtime, uint64_t bytes,
                               uint8_t attr, const ustring& name);
    // From an object of the server's listing: a Unix-style element (kind 2, stat part) named by the
    // path's last element. Type 2 is a directory, 3 a link; types 4 to 7 are an internal error
    // (the element keeps what it was given). The two extended times go to record 15 as they are.
    void init_from_server_object(const upath& p, const server_object& o);
    // The element's own hash, then each sub-hash of record 5 in order (out is emptied first).
    void get_stream_records(std::vector<hashcode>& out) const;
    bool has_record(int32_t k) const { return impl->getrec(k).get() != nullptr; }
    ustring getname_text() const { return file_name; }
    // The key of the element in the mounted backup's object tree: the cache key hash over
    // base_mtime, the low 32 bits of nominalsize sign-extended, base_attr, kind, the cache bits and
    // the text prefix\path(uid,gid,mode), without a content hash.
    void key_hash(hashcode& out, const ustring& prefix) const;

    // The process-wide "ignoreacls" setting: readers take no security bytes (set up before
    // worker threads read elements).
    static inline bool ignoreacls = false;

    // Members, in declaration order (public as in the packed forms that fill them).
    hashcode hash;
    uint32_t base_mtime = 0;
    uint8_t base_attr = 0;
    uint8_t kind = 0;
    uint8_t fstype = 0;
    uint8_t volroot = 0;
    int8_t percent = -100;
    std::shared_ptr<location> loc;
    std::shared_ptr<location> metaloc;
    uint64_t size = 0;
    ustring file_name;
    upath path;
    uint8_t reparse_kind = 13;
    uint8_t xflags = 0;
    uint8_t xflags2 = 0;
    uint8_t extflags = 0;
    uint8_t extbits = 0x04;
    std::unique_ptr<direlemimpl> impl;
    uint64_t nominalsize = 0;
    upath restore_root;  // where this element's restore must stay (empty: the process-wide one)

private:
    void to_kind2() noexcept {
        if (kind == 0 || kind == 1) kind = 2;
    }
    static void setbit(uint8_t& word, uint8_t bit, bool on) noexcept {
        word = on ? uint8_t(word | bit) : uint8_t(word & ~bit);
    }
};

class DIRELEMp : public refcounter<DIRELEM> {
public:
    DIRELEMp() noexcept = default;
    DIRELEMp(DIRELEM* p) noexcept : refcounter<DIRELEM>(p) {}  // NOLINT: implicit like refcounter
    bool operator<(const DIRELEMp& o) const noexcept { return get() < o.get(); }
};

// ---- readers of a packed entry in place (no element is built)
// The size of the entry at off; 0 when none can be read there (past the end, damaged, or a size
// that runs past the listing).
uint32_t direlem_layout_entry_size(const fileref& listing, uint32_t off);
// The entry size, and hashcount = the sub-hashes + 1.
uint32_t get_direlem_size(const fileref& listing, uint32_t off, uint32_t& hashcount);
// Sub-hashes in a leading kind-5 record (0 without one).
uint32_t get_direlem_hashcount(const fileref& listing, uint32_t off);
// Offset of the first record; -1 for an old form, no records, or a stat part past the entry.
int64_t get_reclist_off(const fileref& listing, uint32_t off);
// Hash n of the entry (0 its own); false when there is none.
bool get_direlem_hash(const fileref& listing, uint32_t off, uint32_t n, hashcode& out);
// The 32-bit key of an entry: its hash's first four bytes (LE), or for the zero hash the CRC-32 of
// the first 38 + N bytes (never more than the listing holds).
uint32_t direlem_layout_crc(const fileref& listing, uint32_t off);
// Installs the packed-entry reader of the composite iterator (chunks/compiterator.h).
void direlem_install_chunk_reader();

// Reads the elements of a laid-out directory one after another. Holds its own handle on the
// buffer; used by one thread at a time.
class packed_directory_cursor {
public:
    explicit packed_directory_cursor(fileref listing, uint32_t start = 0);
    packed_directory_cursor(fileref listing, uint32_t start, uint32_t end);
    // Fills e from the entry at the cursor and moves past it. False at the end, and for a damaged
    // entry (the cursor then stays where it is and e may be partly filled).
    bool next(DIRELEM& e);
    uint32_t offset() const noexcept { return off_; }

private:
    fileref listing_;
    uint32_t off_;
    uint32_t end_;
};

// Replaces the 64-bit size of the current-form entry at off in a laid-out directory, in place,
// and answers new size - old size. An offset past 32 bits, a missing buffer, an entry that does
// not lie whole inside the buffer or one in the old form is refused: an error line, the buffer
// unchanged, and 0.
int64_t packed_entry_set_size(const fileref& listing, fileoffset off, uint64_t new_size);

// Sort order by where the data lies: an element with a data location before one without, two with
// locations by their absolute offsets. A strict weak order.
bool direlemp_by_abs_offset(const DIRELEMp& a, const DIRELEMp& b);
