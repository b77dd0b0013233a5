// location: where a backed-up object's data lies, and baselocation, the part every location
// shares (the media kind and the metadata identifier).
//
// Media kinds (location::media): 0 unknown (treated as the storage service where a hash is
// needed), 1 vexa (the backup server's storage service; data named by the metadata hash), 2 vlt (a
// container on the dedup appliance: client, backup, container, offsets, sizes, checksums and the
// appliance file-list element), 3 disk, 4 pipe, 5 socket, 6 cat (a catalog saveset). Data formats
// (location::tformat): 0 unknown, 1 vexa, 2 raw, 3 zadi, 4 pax.
//
// A location is a value used by one thread at a time. Every directory element carries one, so a
// copy copies no bytes: the two identifiers share their buffers (util/locid.h), the element holder
// shares the element, the texts share their bodies; only the relative path is cloned.
//
// The name tables behind media::parse and tformat::parse are built once, on first use, under the
// one-time initialisation of a function-local static, so two threads that parse names first at
// the same moment build nothing twice.
#pragma once

#include <cstdint>

#include "paths/emd_element.h"
#include "paths/upath.h"
#include "strings/ustring.h"
#include "util/hashcode.h"
#include "util/locid.h"
#include "util/unknownoffset.h"

// The relative path of a location's data: a path of Windows syntax, empty by default.
using location_path = upath;

class baselocation {
public:
    struct media {
        enum : int32_t { unknown = 0, vexa = 1, vlt = 2, disk = 3, pipe = 4, socket = 5, cat = 6 };
        // The name ("vlt"); "invalid" after an assertion for a value outside 0-6.
        static const char* image(int32_t value);
        // The value whose name equals the text exactly (case matters); 0 when none does.
        static int32_t parse(const ustring& text);
    };
    struct tformat {
        enum : int32_t { unknown = 0, vexa = 1, raw = 2, zadi = 3, pax = 4 };
        // The name ("zadi"); "invalid" after an assertion for a value outside 0-4.
        static const char* image(int32_t value);
        // The text lower-cased, then one of the five names, or "none" or "file" (both raw); 0
        // for any other text.
        static int32_t parse(const ustring& text);
    };

    baselocation() noexcept = default;
    baselocation(int32_t media_, const location_types::MetadataId& id) noexcept : mediakind(media_), metaId(id) {}
    baselocation(const baselocation&) noexcept = default;
    baselocation& operator=(const baselocation&) noexcept = default;
    virtual ~baselocation();

    // "media:%4s metaId:%s" with the media name and the metadata identifier's image.
    virtual ustring image() const;

    int32_t mediakind = media::unknown;
    location_types::MetadataId metaId;
};

class location : public baselocation {
public:
    // Media 1, format 1, every other field at its default; lives for the whole run.
    static const location& vexa_default();

    location() = default;
    // The metadata identifier made from the 20 hash bytes.
    location(int32_t media_, const hashcode& hash);
    // The identifier shared.
    location(int32_t media_, const location_types::MetadataId& id) : baselocation(media_, id) {}
    explicit location(const baselocation& base) : baselocation(base) {}
    // A catalog location: both identifiers shared.
    location(int32_t media_, const location_types::SavesetId& saveset, const location_types::MetadataId& id)
        : baselocation(media_, id), savesetId(saveset) {}
    // The five checksum words in the order type, value, header, body, footer.
    struct checksums {
        uint32_t type = 0, value = 0, header = 0, body = 0, footer = 0;
    };
    // Full form: identifiers and client id empty, aux_value the unknown offset (-1 unless set).
    location(int32_t media_, int32_t format_, uint64_t backupid_, uint32_t containerid_, int64_t coverage_size_,
             int64_t header_size_, int64_t footer_size_, int64_t abs_offset_, const checksums& sums);
    location(const location&) = default;
    location& operator=(const location&) = default;
    ~location() override;

    // A copy of source with abs_offset = offset and coverage, header and footer sizes, chktype and
    // chksum 0 (the header, body and footer checksums kept).
    static location copy_with_value(const location& source, int64_t offset);

    // ---- accessors ----
    int32_t get_media() const noexcept { return mediakind; }
    void set_media(int32_t m) noexcept { mediakind = m; }
    int32_t get_format() const noexcept { return format; }
    void set_format(int32_t f) noexcept { format = f; }
    int64_t get_coverage_size() const noexcept { return coverage_size; }
    void set_coverage_size(int64_t v) noexcept { coverage_size = v; }
    const ustring& get_clientid() const noexcept { return clientid; }
    void set_clientid(const ustring& v) { clientid = v; }
    uint64_t get_backupid() const noexcept { return backupid; }
    void set_backupid(uint64_t v) noexcept { backupid = v; }
    uint32_t get_containerid() const noexcept { return containerid; }
    void set_containerid(uint32_t v) noexcept { containerid = v; }
    int64_t get_abs_offset() const noexcept { return abs_offset; }
    void set_abs_offset(int64_t v) noexcept { abs_offset = v; }
    // A new handle on the element (empty when there is none); setting an empty handle clears it.
    emd_elementp get_element() const { return element; }
    void set_element(emd_elementp e) { element = e; }
    // A copy of the relative path; setting takes a copy of the given path.
    location_path get_relpath() const { return emd_relpth; }
    void set_relpath(location_path p) { emd_relpth = p; }
    location_types::MetadataId metadataid() const { return metaId; }
    location_types::SavesetId savesetid() const { return savesetId; }
    // metaId becomes a 20-byte identifier made from the hash.
    void set_metadatahash(const hashcode& h);
    // The five checksum words at once.
    void set_checksums(const checksums& sums) noexcept;

    // ---- tests ----
    bool isFromVexa() const noexcept { return mediakind == media::unknown || mediakind == media::vexa; }
    bool isFromVlt() const noexcept { return mediakind == media::vlt; }
    bool isFromCatalog() const noexcept { return mediakind == media::cat; }
    // The null hash for an empty metaId, otherwise MetadataId::tohash.
    hashcode metadatahash() const;
    // Media 0/1: the metadata hash is null; media 6: metaId without buffer or bytes; any other
    // media: the assertion "isFromVexa() || isFromCatalog()" and false.
    bool has_no_metadata() const;
    // Same media and metaId of equal length and bytes.
    bool same_metadata(const location& o) const noexcept;
    // same_metadata and equal format, backupid, containerid, coverage and header sizes, abs_offset,
    // chksum, clientid (without regard to case), aux_value, relative path and savesetId. Footer
    // size, chktype, the header, body and footer checksums and the element take no part.
    bool operator==(const location& o) const;
    bool operator!=(const location& o) const { return !(*this == o); }
    // Media 2-5: true; otherwise containerid 0 and abs_offset -1.
    bool is_unpositioned() const noexcept;
    // By media (see location.cpp); a catalog location or an unknown media value writes
    // "DIRELEM::location::is_consistent returns false loc:%s" and answers false.
    bool is_consistent() const;

    // ---- changes ----
    // Sizes and abs_offset 0, the five checksum words 0, aux_value -1.
    void reset_sizes() noexcept;

    // ---- texts ----
    using baselocation::image;
    // One line: "media:%4s fmt:%1d" and the details of the media (brief: the short form of an
    // appliance location).
    ustring image(bool brief) const;
    // A new element "location" with the attributes consistent, media, format, backupid,
    // containerid, coverage_size, header_size, footer_size, abs_offset, checksum.value and
    // checksum.type; an empty holder when the element cannot be made.
    xml_messagep toxml() const;
    // The element's storage-service full path joined with the relative path, whichever of the two
    // is present; an empty path when neither is.
    location_path fullpath() const;

    int32_t format = tformat::unknown;
    int64_t coverage_size = 0;  // the size the container entry covers
    int64_t header_size = 0;
    int64_t footer_size = 0;
    uint32_t chktype = 0;
    uint32_t chksum = 0;
    uint32_t hdrchksum = 0;
    uint32_t bdychksum = 0;
    uint32_t ftrchksum = 0;
    int64_t aux_value = unknown_offset_value;  // carried, compared, reset and packed; never interpreted here
    ustring clientid;
    uint64_t backupid = 0;
    uint32_t containerid = 0;
    emd_elementp element;
    location_path emd_relpth;
    int64_t abs_offset = 0;
    location_types::SavesetId savesetId;
};
