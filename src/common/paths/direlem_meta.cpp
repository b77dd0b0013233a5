// The metadata sections stored after a Windows file's packed entry, and the search for the
// security stream in Windows backup-stream data. Every length read here is checked against the
// bytes present; a damaged header ends the walk as an error and nothing is sliced past the end.
//   section: i32 length L (>= 0), i8 kind (0 presection, 1 postsection), L bytes
//   stream header: u32 id, u32 attributes, u64 size (low 32 bits used), u32 name size, name, data
#include "diag/debug.h"
#include "diag/xflag.h"
#include "paths/direlem.h"
#include "paths/dirrec_bytes.h"

using namespace dirrec_bytes;

namespace {
constexpr uint32_t x11_trace = 0x1000;
constexpr int32_t ntfs_postsection = 1;
bool tracing() { return (xflag[11] & x11_trace) != 0; }
}  // namespace

bool DIRELEM::extract_extrametadata(const fileref& data, uint32_t& off, int32_t& kind_out, fileref& section) {
    const uint64_t total = data.isnull() ? 0 : data.size();
    if (tracing())
        debug::log(debug::current(), "  DIRELEM::extract_extrametadata(data.size=%d, off=%d)", int(total), int(off));
    if (uint64_t(off) >= total) return false;
    if (uint64_t(off) + 5 > total) return false;
    unsigned char h[5];
    data->getslice(off, 5, h);
    const int32_t len = int32_t(get32(h));
    const int32_t k = static_cast<int8_t>(h[4]);
    if (k < 0 || k > ntfs_postsection || len < 0 || uint64_t(off) + 5 + uint64_t(len) > total) {
        debug::internal_error(debug::current(), "DIRELEM::extract_extrametadata damaged section at %u (kind %d, length %d)",
                              off, int(k), int(len));
        return false;
    }
    kind_out = k;
    section = len != 0 ? data.getslice_ref(off + 5, uint32_t(len)) : fileref();
    if (len == 0) section.newmem(0);
    off += 5 + uint32_t(len);
    if (tracing())
        debug::log(debug::current(), "  DIRELEM::extract_extrametadata returning kind=%d, res.length=%d, new off=%d",
                   int(k), int(len), int(off));
    return true;
}

bool DIRELEM::locate_security_object(const fileref& metadata) {
    const uint64_t total = metadata.isnull() ? 0 : metadata.size();
    if (tracing()) debug::log(debug::current(), "  DIRELEM::locate_security_object(metadata.size=%d)", int(total));
    uint64_t off = 0;
    while (off < total) {
        if (off + 20 > total) return false;
        unsigned char h[20];
        metadata->getslice(uint32_t(off), 20, h);
        const uint32_t id = get32(h);
        const uint64_t datasize = get32(h + 8);  // the low 32 bits
        const uint64_t namesize = get32(h + 16);
        if (tracing())
            debug::log(debug::current(), "  DIRELEM::locate_security_object: StreamID=%d, namesize=%d, datasize=%d",
                       int(id), int(namesize), int(datasize));
        if (namesize == 0 && id == 3) {
            if (off + 20 + datasize > total) return false;
            if (tracing())
                debug::log(debug::current(), "DIRELEM::locate_security_object: FOUND ACL, size=%d", int(datasize));
            impl->security = datasize != 0 ? metadata.getslice_ref(uint32_t(off + 20), uint32_t(datasize)) : fileref();
            return true;
        }
        off += 20 + namesize;
        if (!(id == 1 && namesize == 0)) off += datasize;
        if (tracing())
            debug::log(debug::current(), "  DIRELEM::locate_security_object: bottom of loop, off=%d, size=%d", int(off),
                       int(total));
        if (off > total) return false;
    }
    return false;
}

bool DIRELEM::get_prepost_metadata(fileref tgtdata, fileref& pre, fileref& post, const upath& parent, bool pathisfull) {
    const fileref data = std::move(tgtdata);
    if (tracing())
        debug::log(debug::current(), "DIRELEM::get_prepost_metadata(tgtdata.size=%d, path=%s, pathisfull=%d)",
                   int(data.size()), parent.getstring().c_str(), int(pathisfull));
    uint32_t off = 0;
    if (!initialize(data, off, parent, pathisfull ? 1 : 0)) return false;
    if (impl->security.isnull() || kind == 11) {
        if (tracing())
            debug::log(debug::current(),
                       "DIRELEM::get_prepost_data: Looking for pre and post metadata (name='%s', kind=%d, off=%d)",
                       file_name.c_str(), int(kind), int(off));
        if ((extbits & 0x08) || kind == 11) {
            while (off < data.size()) {
                int32_t k = 0;
                fileref section;
                if (!extract_extrametadata(data, off, k, section)) return false;
                if (k == 0 && section.size() == 0) {
                    if (tracing())
                        debug::log(debug::current(),
                                   "DIRELEM::get_prepost_metadata: extra metadata presection size=0, avoiding zero-byte "
                                   "file bug in PelanFS, aborting search for ACL");
                    break;
                }
                if (tracing())
                    debug::log(debug::current(), "DIRELEM::get_prepost_metadata: metadatakind=%d, size=%d", int(k),
                               int(section.size()));
                if (k == 0) {
                    QV_ASSERT(pre.isnull());
                    pre = section;
                } else {
                    QV_ASSERT(post.isnull());
                    post = section;
                }
            }
        }
    }
    if (tracing())
        debug::log(debug::current(), "DIRELEM::get_prepost_metadata returning presize=%d, postsize=%d", int(pre.size()),
                   int(post.size()));
    return true;
}

bool DIRELEM::initialize_quendelmetadata(fileref tgtdata, bool& has_extra, const upath& parent, bool pathisfull) {
    const fileref data = std::move(tgtdata);
    if (tracing())
        debug::log(debug::current(), "DIRELEM::initialize_quendelmetadata(tgtdata.size=%d, path=%s, pathisfull=%d)",
                   int(data.size()), parent.getstring().c_str(), int(pathisfull));
    has_extra = false;
    uint32_t off = 0;
    if (!initialize(data, off, parent, pathisfull ? 1 : 0)) return false;
    bool found = false;
    if (!impl->security.isnull() && kind != 11) {
        found = true;
    } else {
        if (tracing())
            debug::log(debug::current(),
                       "DIRELEM::initialize_quendelmetadata: Looking for ACL in extra metadata (name='%s', kind=%d, off=%d)",
                       file_name.c_str(), int(kind), int(off));
        if (kind == 4 || kind == 11) {
            while (off < data.size()) {
                int32_t k = 0;
                fileref section;
                if (!extract_extrametadata(data, off, k, section)) return false;
                if (k == 0 && section.size() == 0) {
                    if (tracing())
                        debug::log(debug::current(),
                                   "DIRELEM::initialize_quendelmetadata: extra metadata presection size=0, avoiding "
                                   "zero-byte file bug in PelanFS, aborting search for ACL");
                    break;
                }
                if (kind == 4) {
                    has_extra = true;
                    if (locate_security_object(section)) {
                        QV_ASSERT(!found);
                        found = true;
                    }
                } else if ((k == 1 && section.size() > 0) || (k == 0 && section.size() > 96)) {
                    has_extra = true;
                }
            }
        }
    }
    if (tracing())
        debug::log(debug::current(), "DIRELEM::initialize_quendelmetadata returning found=%d, impl->security.size()=%d",
                   int(found), int(security_size()));
    return true;
}
