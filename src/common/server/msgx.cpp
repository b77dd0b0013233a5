#include "server/msgx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "strings/datetime.h"
#include "util/lebytes.h"
#include "util/sha1.h"

namespace {

debug* dbg() { return debug::current(); }

uint32_t count_slashes(const ustring& t) {
    uint32_t n = 0;
    for (const char* p = t.c_str(); *p; ++p) n += *p == '/' ? 1 : 0;
    return n;
}

// A working copy of an account record or authorization whose secrets are zeroed when it goes.
struct scratch_auth {
    MSGX_AUTH_T a;
    ~scratch_auth() { a.wipeSecrets(); }
};

}  // namespace

blkpath::blkpath(const hashcode& id, const ustring& text) : start(id), path(text), curlevel(count_slashes(text)) {}

ustring blkpath::text() const {
    return ustring::format("start: %s  path: %s  curlevel: %d", start.image().c_str(), path.c_str(), static_cast<int>(curlevel));
}

// ---- msgx ----

msgx::msgx(int32_t command, const blkpath& path, uint32_t size) {
    if (!createBuf(size)) return;
    setrequestcode(command);
    std::memcpy(args(), path.start.data(), hashcode::size);
    setkind(0);
}

bool msgx::createBuf(uint32_t size) {
    data().clear();
    if (size == 0) return false;
    fileref& d = data();
    d.newmem(size);
    if (d.isnull() || d.size() < size || d.getbuf() == nullptr) {
        debug::error(dbg(), "msgx::createBuf  Failed to allocate requested space (%d)", static_cast<int>(size));
        clear();
        return false;
    }
    std::memset(d.getbuf(), 0, size);
    return true;
}

void msgx::clear() {
    setrequestcode(0);
    data().clear();
}

const unsigned char* msgx::bytes() const {
    if (isnull() || data().isnull()) return nullptr;
    return data().getconstbuf();
}
unsigned char* msgx::wbytes() const {
    if (isnull() || data().isnull()) return nullptr;
    return data().getbuf();
}
uint64_t msgx::size() const { return bytes() != nullptr ? data().size() : 0; }

uint32_t msgx::hdr(uint32_t off) const { return size() >= uint64_t(off) + 4 ? lebytes::get32(bytes() + off) : 0; }
void msgx::sethdr(uint32_t off, uint32_t v) const { put32(off, v); }
void msgx::put32(uint32_t off, uint32_t v) const {
    if (size() >= uint64_t(off) + 4) lebytes::put32(wbytes() + off, v);
}
void msgx::putbytes(uint32_t off, const void* p, size_t n) const {
    if (size() >= uint64_t(off) + n && n != 0) std::memcpy(wbytes() + off, p, n);
}

bool msgx::isLegal(uint32_t minsz) const {
    const uint64_t n = size();
    if (n != 0 && n <= 0x7FFFFFFF && n >= minsz) {
        const uint32_t v = lebytes::get32(bytes());
        if (n >= 4 && v == version) return true;
        debug::error(dbg(), "msgx::isLegal  Version missmatch (recv: %d  expect: %d)", static_cast<int>(n >= 4 ? v : 0),
                     static_cast<int>(version));
        seterror(msgxcmd::ERR_VERSION);
        return false;
    }
    debug::error_marked(dbg(), "msgx::isLegal  Malformed message (isnull %d  data %d  minsz: %d) %s", n == 0 ? 1 : 0,
                        static_cast<int>(n), static_cast<int>(minsz), isnull() ? "" : image().c_str());
    if (!isnull()) seterror(msgxcmd::ERR_MISC);
    return false;
}

bool msgx::chkSecurity() const {
    if (isnull() || data().isnull() || data().size() == 0) return true;
    if (size() >= hdr_size) {
        const uint32_t v = lebytes::get32(bytes());
        if (v == version) return true;
        debug::error(dbg(), "msgx::chkSecurity  Version missmatch (recv: %d  expect: %d)", static_cast<int>(v), static_cast<int>(version));
        seterror(msgxcmd::ERR_VERSION);
        return false;
    }
    // A reply too short for its header is no success, whatever its error code said.
    debug::error(dbg(), "msgx::chkSecurity  Malformed reply");
    seterror(msgxcmd::ERR_MISC);
    return false;
}

bool msgx::auth(MSGX_AUTH_T& out) const {
    out = MSGX_AUTH_T();
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::authPtr  failed to locate MSGX_HDR_T");
        return false;
    }
    out = MSGX_AUTH_T::read(bytes() + off_auth);
    return true;
}

listrange msgx::listRange() const {
    if (!isLegal(hdr_size + listrange::size)) {
        debug::error(dbg(), "msgx::listRangePtr  failed to locate MSGX_RANGE_T");
        return listrange();
    }
    return listrange::read(bytes() + off_body);
}

bool msgx::roothash(rhlrecord& out) const {
    out = rhlrecord();
    if (!isLegal(320)) {
        debug::error(dbg(), "msgx::roothashPtr  failed to locate roothashlistrec");
        return false;
    }
    out = rhlrecord::read(bytes() + off_body);
    return true;
}

uint32_t msgx::submsg() const {
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::submsg  Failed to locate authorization ptr");
        return 0;
    }
    return hdr(off_subcmd);
}

bool msgx::externAuthDb() const {
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::externAuthDb  Failed to locate authorization ptr");
        return false;
    }
    return hdr(off_auth + MSGX_AUTH_T::off_domainid) == 1;
}

bool msgx::notExternAuthDb() const {
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::externAuthDb  Failed to locate authorization ptr");
        return true;
    }
    return hdr(off_auth + MSGX_AUTH_T::off_domainid) != 1;
}

ustring msgx::blkpathText() const {
    if (!isLegal(hdr_size)) return ustring();
    const uint64_t off = hdr(off_blknmoffst), n = hdr(off_trajsz);
    // The path area must lie inside the data; its text ends at the first zero byte in it.
    if (off < hdr_size || n == 0 || off + n > size()) return ustring();
    const unsigned char* p = bytes() + off;
    const void* z = std::memchr(p, 0, static_cast<size_t>(n));
    const size_t len = z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - p) : static_cast<size_t>(n);
    ustring out;
    const std::string t(reinterpret_cast<const char*>(p), len);
    if (!t.empty()) out.append_server_path(t.c_str());
    return out;
}

int32_t msgx::owncommand() const {
    const int32_t c = requestcode();
    return c == msgxcmd::ACCESS_CHILD || c == msgxcmd::SEARCH ? static_cast<int32_t>(hdr(off_subcmd)) : c;
}

bool msgx::fillHeader(const blkpath& path, const MSGX_AUTH_T& a) {
    if (bytes() == nullptr) return false;
    put32(off_version, version);
    put32(off_mode, 2);
    putbytes(off_auth, a.bytes(), MSGX_AUTH_T::size);
    put32(off_subcmd, 0);
    const uint64_t traj = uint64_t(path.path.bytelength()) + 2;
    if (size() < traj + hdr_size) {
        debug::error(dbg(), "MSGX_HDR_T::setBlkname  Insufficent space allocated to append blkname");
    } else {
        const uint32_t off = static_cast<uint32_t>(size() - traj);
        std::memset(wbytes() + off, 0, static_cast<size_t>(traj));
        putbytes(off, path.path.c_str(), static_cast<size_t>(path.path.bytelength()));
        put32(off_blknmoffst, off);
        put32(off_trajsz, static_cast<uint32_t>(traj));
        put32(off_trajlevel, 0);
    }
    uint32_t level = a.pathlevel();
    if (level == MSGX_AUTH_T::no_level) level = 0;
    if (level > path.curlevel) {
        put32(off_mode, 1);
        put32(off_subcmd, static_cast<uint32_t>(requestcode()));
        setrequestcode(msgxcmd::SEARCH);
    } else if (level < count_slashes(path.path)) {
        put32(off_subcmd, static_cast<uint32_t>(requestcode()));
        setrequestcode(msgxcmd::ACCESS_CHILD);
    }
    setflags(msgflag::U);
    return true;
}

bool msgx::replaceAuth(const MSGX_AUTH_T& a) const {
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::replaceAuth  Failed to locate authorization ptr");
        return false;
    }
    const int32_t c = owncommand();
    putbytes(off_auth, a.bytes(), MSGX_AUTH_T::size);
    if (c == msgxcmd::MOVE_BLOCK) putbytes(468, a.bytes(), MSGX_AUTH_T::size);
    if (a.pathlevel() != 0) {
        put32(off_mode, 1);
        put32(off_subcmd, static_cast<uint32_t>(c));
        const_cast<msgx*>(this)->setrequestcode(msgxcmd::SEARCH);
        return true;
    }
    put32(off_mode, 2);
    if (count_slashes(blkpathText()) > 0) {
        put32(off_subcmd, static_cast<uint32_t>(c));
        const_cast<msgx*>(this)->setrequestcode(msgxcmd::ACCESS_CHILD);
    } else {
        put32(off_subcmd, 0);
        const_cast<msgx*>(this)->setrequestcode(c);
    }
    return true;
}

bool msgx::translateDomains(const domainlist& domains) const {
    if (!isLegal(hdr_size)) {
        debug::error(dbg(), "msgx::translateDomains  Failed to locate authorization ptr");
        return false;
    }
    auto lookup = [&](const unsigned char* field) {
        bool found = false;
        const domainrec r = domains.record(BN_SEC_T::text(field).c_str(), found);
        return found ? r.domainid : 0u;
    };
    if (hdr(off_auth + MSGX_AUTH_T::off_domainid) == 0) {
        const uint32_t id = lookup(bytes() + off_auth + MSGX_AUTH_T::off_domainname);
        if (id == 0) {
            debug::trace(dbg(), "msgx::translateDomains  Unable to locate domain (%s) in available domainlist.",
                         BN_SEC_T::text(bytes() + off_auth + MSGX_AUTH_T::off_domainname).c_str());
            return false;
        }
        put32(off_auth + MSGX_AUTH_T::off_domainid, id);
    }
    const int32_t c = owncommand();
    if (c == msgxcmd::NEW_BLK && size() >= 396 + 108) {
        put32(428, lookup(bytes() + 396 + MSGX_AUTH_T::off_domainname));
    } else if (c == msgxcmd::MOD_ACCESS_LIST && size() >= 140 + 264) {
        for (uint32_t e : {100u, 232u}) {
            const unsigned char* f = bytes() + 140 + e;
            if (BN_SEC_T::isnull(f)) continue;
            bool found = false;
            const domainrec r = domains.record(BN_SEC_T::text(f).c_str(), found);
            if (!found) return false;
            put32(140 + e - 64, r.domainid);
        }
    } else if (c == msgxcmd::MOVE_BLOCK && size() >= 580 && hdr(500) == 0) {
        put32(500, hdr(off_auth + MSGX_AUTH_T::off_domainid));
    }
    return true;
}

bool msgx::setModifyTarget(uint32_t value, uint8_t k) const {
    if (!isLegal(564)) return false;
    put32(252, value);
    std::memcpy(args(), bytes() + 540, hashcode::size);
    setkind(k);
    return true;
}

void msgx::printHeader() const {
    debug* d = dbg();
    MSGX_AUTH_T a;
    if (size() < hdr_size) return;
    a = MSGX_AUTH_T::read(bytes() + off_auth);
    const ustring path = blkpathText();
    debug::trace(d, "MSGX_HDR_T:");
    debug::trace(d, "version:    %d", static_cast<int>(hdr(off_version)));
    debug::trace(d, "mode:       %d", static_cast<int>(hdr(off_mode)));
    debug::trace(d, "auth:       %s", a.text().c_str());
    debug::trace(d, "blknmoffst: %d", static_cast<int>(hdr(off_blknmoffst)));
    debug::trace(d, "subcmd:     %d", static_cast<int>(hdr(off_subcmd)));
    debug::trace(d, "trajsz:     %d", static_cast<int>(hdr(off_trajsz)));
    debug::trace(d, "trajlevel:  %d", static_cast<int>(hdr(off_trajlevel)));
    debug::trace(d, "operation:  %d", static_cast<int>(hdr(off_operation)));
    debug::trace(d, "blkpath:    %s  (length: %d)", path.c_str(), static_cast<int>(path.bytelength()));
}

void msgx::print() const {
    debug* d = dbg();
    debug::trace(d, "msgx:");
    debug::trace(d, "request:      %s", isnull() ? "" : commandname().c_str());
    debug::trace(d, "buffer size:  %d", static_cast<int>(size()));
    if (size() >= hdr_size) {
        debug::trace(d, "msgxauth:");
        printHeader();
    }
}

// ---- msgxauth and the bodies ----

msgxauth::msgxauth(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, uint32_t bodysize)
    : msgx(command, path, static_cast<uint32_t>(uint64_t(bodysize) + static_cast<uint32_t>(path.path.bytelength()) + 2)) {
    if (bytes() != nullptr) fillHeader(path, a);
}

msgxauthLogin::msgxauthLogin(const blkpath& path, const MSGX_AUTH_T& a, uint64_t value) : msgxauth(msgxcmd::LOGIN, path, a, 144) {
    if (bytes() != nullptr) lebytes::put64(args() + 20, value);
}

namespace {
MSGX_AUTH_T anon_for(const ustring& path) { return MSGX_AUTH_T::anonymous(count_slashes(path)); }
}  // namespace

msgxauthPathid::msgxauthPathid(const blkpath& path) : msgxauth(msgxcmd::GET_PATH_ID, path, anon_for(path.path), 140) {}

bool msgxauthPathid::getParentInfo(ustring& name, hashcode& id) const {
    name = ustring();
    id = hashcode::null;
    if (bytes() == nullptr) {
        debug::trace(dbg(), "msgxauthPathid::getParentInfo  Empty message");
        return false;
    }
    if (size() < 224) {
        debug::error(dbg(), "msgxauthPathid::getParentInfo  reply of %d bytes is too short", static_cast<int>(size()));
        return false;
    }
    blkname n;
    std::memcpy(n.b, bytes() + 140, blkname::size);
    name = n.text();
    id = hashcode::from_bytes(bytes() + 204);
    return true;
}

bool msgxauthPathid::setParentInfo(const blkname& name, const hashcode& id) const {
    if (bytes() == nullptr || size() < 224) {
        debug::error(dbg(), "msgxauthPathid::setParentInfo  Empty message");
        return false;
    }
    putbytes(140, name.b, blkname::size);
    putbytes(204, id.data(), hashcode::size);
    return true;
}

msgxauthParentid::msgxauthParentid(const hashcode& block) : msgxauthPathid(message()) {
    const blkpath path(block, ustring());
    static_cast<msgxauth&>(*this) = msgxauth(msgxcmd::GET_PARENT_ID, path, MSGX_AUTH_T::anonymous(0), 224);
}

msgxauthText::msgxauthText(const blkpath& path, const MSGX_AUTH_T& a, const ustring& text)
    : msgxauth(msgxcmd::MOD_TEXT_LIST, path, a, static_cast<uint32_t>(text.bytelength()) + 146) {
    putbytes(144, text.c_str(), static_cast<size_t>(text.bytelength()));
}

msgxauthBlkhdr::msgxauthBlkhdr(const blkpath& path, const MSGX_AUTH_T& a, uint32_t value) : msgxauth(msgxcmd::MOD_HDR, path, a, 144) {
    put32(140, value);
}

msgxauthUser::msgxauthUser(const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& first, uint32_t operation,
                           const MSGX_AUTH_T& second)
    : msgxauth(msgxcmd::MOD_ACCESS_LIST, path, a, 404) {
    if (bytes() == nullptr) return;
    put32(off_operation, operation);
    auto entry = [&](uint32_t at, const MSGX_AUTH_T& acct) {
        put32(at, 1);
        putbytes(at + 4, acct.bytes(), 40);  // username, domainid, privlevel
        const MSGX_CRED_T c = acct.credentials();
        putbytes(at + 44, c.digest().data(), hashcode::size);
        putbytes(at + 64, c.bytes(), MSGX_CRED_T::size);
        unsigned char name[BN_SEC_T::size];
        BN_SEC_T::set(name, acct.domainname());
        putbytes(at + 100, name, BN_SEC_T::size);
    };
    if (operation != 2) entry(140, first);
    entry(272, second);
}

msgxauthList::msgxauthList(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range)
    : msgxauth(command, path, a, reply_min) {
    if (bytes() != nullptr) range.write(wbytes() + 140);
}

bool msgxauthList::getListReply(listrange& range, listbase& list) const {
    range = listrange();
    if (bytes() == nullptr) {
        debug::error(dbg(), "msgxauthList::getListReply  empty message");
        return false;
    }
    if (size() < reply_min) {
        debug::error(dbg(), "msgxauthList::getListReply  reply of %d bytes holds no list", static_cast<int>(size()));
        return false;
    }
    range = listrange::read(bytes() + 140);
    // The image must lie whole inside the reply's data.
    return list.cpyfrom(bytes() + reply_min, static_cast<size_t>(size() - reply_min));
}

bool msgxauthList::setListReply(const listrange& range, const listbase& list) {
    const uint64_t n = reply_min + list.bufsize();
    if (n > 0xFFFFFFFFu || !createBuf(static_cast<uint32_t>(n))) return false;
    put32(off_version, version);
    range.write(wbytes() + 140);
    if (list.defined() && !list.compact(wbytes() + reply_min, static_cast<size_t>(list.bufsize()), range.maxrec, true)) return false;
    return true;
}

void msgxauthList::printList() const {
    print();
    debug* d = dbg();
    debug::trace(d, "msgxauthList:");
    if (size() < reply_min) return;
    const listrange r = listrange::read(bytes() + 140);
    blkname start, stop;
    std::memcpy(start.b, r.start, blkname::size);
    std::memcpy(stop.b, r.stop, blkname::size);
    debug::trace(d, "MSGX_LIST_REQ_T:");
    debug::trace(d, "range:      %s", ustring::format("start: %s,  stop: %s,  maxrec: %d,  flags: %d", start.image().c_str(), stop.image().c_str(),
                                                      static_cast<int>(r.maxrec), static_cast<int>(r.flags))
                                          .c_str());
}

msgxauthStat::msgxauthStat(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listbase& list, uint8_t action,
                           const unsigned char* record116, uint32_t operation)
    : msgxauth(command, path, a, static_cast<uint32_t>(list.bufsize()) + 256) {
    if (bytes() == nullptr) return;
    setkind(action);
    put32(off_operation, operation);
    if (record116 != nullptr) putbytes(140, record116, 116);
    if (list.defined()) list.copyto(wbytes() + 256, static_cast<size_t>(list.bufsize()));
}

bool msgxauthStat::statPtr(const unsigned char*& image, size_t& avail) const {
    image = nullptr;
    avail = 0;
    if (!isLegal(320)) {
        debug::error(dbg(), "msgxauthStat::statPtr  failed to locate statlist");
        return false;
    }
    const size_t n = static_cast<size_t>(size() - 256);
    if (!listbase::valid(bytes() + 256, n)) {
        debug::error(dbg(), "msgxauthStat::statPtr  failed to locate statlist");
        return false;
    }
    image = bytes() + 256;
    avail = n;
    return true;
}

rhlLabel msgxauthBkup::unsetLabel() {
    rhlLabel l;
    std::memset(l.b, 0xFF, 49);
    return l;
}

rhlrecord msgxauthBkup::makeRecord(uint64_t created, const hashcode& root, uint32_t size32, uint32_t attributes, uint32_t labelnum,
                                   uint64_t expires, const rhlLabel& label, int64_t totalbytes, uint8_t vltindex, uint32_t type,
                                   const retentiontype& tags) {
    rhlrecord r;
    r.flags = rhlrecord::used | rhlrecord::typevalid;
    const uint32_t m = static_cast<uint32_t>(tags.mask());
    if (m & 1) r.flags |= 0x100000;
    if (m & 2) r.flags |= 0x200000;
    if (m & 4) r.flags |= 0x400000;
    if (m & 8) r.flags |= 0x800000;
    r.created = created;
    r.roothash = root;
    std::memcpy(&r.oldtotal, &size32, 4);
    r.attributes = attributes;
    r.labelnum = labelnum;
    r.expires = expires;
    r.label = label;
    r.totalbytes = totalbytes;
    r.typefield = uint32_t(vltindex) | (type & 0xFF) << 8;
    return r;
}

namespace {

const statlist& empty_stats() {
    static const statlist s(1);
    return s;
}
const statlist& chd_stats() {
    static const statlist s(1, statrec(1, "chd1", 1));
    return s;
}

msgxauthStat bkup(const blkpath& path, const MSGX_AUTH_T& a, const listbase& list, uint8_t action, const rhlrecord& r, uint32_t op) {
    unsigned char rec[rhlrecord::size];
    r.write(rec);
    return msgxauthStat(msgxcmd::MOD_BACKUP_LIST, path, a, list, action, rec, op);
}

}  // namespace

msgxauthBkup::msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, change what, uint64_t value)
    : msgxauthStat(message()) {
    const retentiontype none;
    const uint64_t ones = ~uint64_t{0};
    switch (what) {
    case change::expiring:
        static_cast<msgxauthStat&>(*this) = bkup(
            path, a, chd_stats(), 2,
            makeRecord(created, hashcode::null, 0, 0, 0, value != 0 ? ones : 0, unsetLabel(), 0, 0, 0, none), 2);
        break;
    case change::pluginnum:
        static_cast<msgxauthStat&>(*this) = bkup(path, a, empty_stats(), 2,
                                                 makeRecord(created, hashcode::null, 0, 0x80000000u | (value & 0xFFFF), 0,
                                                            0xFFFFFFFFFFFFFFFDull, unsetLabel(), 0, 0, 0, none),
                                                 3);
        break;
    case change::lock: {
        rhlrecord r = makeRecord(created, hashcode::null, 0, 0x80000000u, 0, 0xFFFFFFFFFFFFFFFEull, unsetLabel(), 0, 0, 0, none);
        if ((value & 0xFF) != 0) r.flags |= rhlrecord::locked;
        static_cast<msgxauthStat&>(*this) = bkup(path, a, empty_stats(), 2, r, 3);
        break;
    }
    case change::expiry:
        static_cast<msgxauthStat&>(*this) =
            bkup(path, a, empty_stats(), 2, makeRecord(created, hashcode::null, 0, 0x80000000u, 0, value, unsetLabel(), 0, 0, 0, none), 3);
        break;
    }
}

msgxauthBkup::msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const retentiontype& tags)
    : msgxauthStat(bkup(path, a, empty_stats(), 2,
                        makeRecord(created, hashcode::null, 0, 0x80000000u, 0, ~uint64_t{0}, unsetLabel(), 0, 0, 0, tags), 3)) {}

msgxauthBkup::msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const char* label)
    : msgxauthStat(bkup(path, a, chd_stats(), 2,
                        makeRecord(created, hashcode::null, 0, 0x80000000u, 0, ~uint64_t{0}, rhlLabel(label, ustring()), 0, 0, 0,
                                   retentiontype()),
                        3)) {}

msgxauthBkup::msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint8_t action, const rhlrecord& r, const listbase& list)
    : msgxauthStat(bkup(path, a, list, action, r, 1)) {}

// ---- new block, init ----

msgxauthBlknew::msgxauthBlknew(const blkpath& path, const MSGX_AUTH_T& a, uint32_t type, const ustring& name, const MSGX_AUTH_T& owner,
                               const ustring& text) {
    setNewBlkMsg(path, a, type, name, owner, text);
}

bool msgxauthBlknew::setNewBlkMsg(const blkpath& path, const MSGX_AUTH_T& a, uint32_t type, const ustring& name, const MSGX_AUTH_T& owner,
                                  const ustring& text) {
    if (text.bytelength() >= 1024) {
        debug::error(dbg(), "msgxauthBlknew::setNewBlkMsg   invalid parameters");
        clear();
        return false;
    }
    const std::string nm(name.c_str(), std::min<size_t>(static_cast<size_t>(name.bytelength()), 63));
    for (char ch : nm)
        if (ch == '/' || ch == '\\' || ch == ':' || static_cast<unsigned char>(ch) < 32) {
            clear();
            return false;
        }
    if (type != 1 && type != 2) {
        debug::error(dbg(), "msgxauthBlknew::setNewBlkMsg   invalid block type");
        clear();
        return false;
    }
    static_cast<msgxauth&>(*this) = msgxauth(msgxcmd::NEW_BLK, path, a, static_cast<uint32_t>(text.bytelength()) + 566);
    if (bytes() == nullptr) return false;
    namerec elem;
    elem.flags = 1 | (type == 1 ? 0x100u : 0x200u);
    elem.setname(nm.c_str());
    elem.write(wbytes() + 144);
    put32(328, type);
    putbytes(332, nm.data(), nm.size());
    scratch_auth o;
    o.a = owner;
    putbytes(396, o.a.bytes(), MSGX_AUTH_T::account_size);
    MSGX_CRED_T nulld;
    nulld.nullDigest();
    putbytes(504, nulld.bytes(), MSGX_CRED_T::size);
    if (!text.empty()) {
        put32(560, hdr(560) | 1);
        putbytes(564, text.c_str(), static_cast<size_t>(text.bytelength()));
    } else {
        put32(560, hdr(560) & 0xFFF00000u);
    }
    return true;
}

msgxauthInit::msgxauthInit(const ustring& account, const ustring& pw, const ustring& text)
    : msgxauthBlknew(blkpath(), MSGX_AUTH_T::anonymous(0, false), 2, ustring(), MSGX_AUTH_T(), text) {
    if (bytes() == nullptr) return;
    scratch_auth owner;
    MSGX_CRED_T c;
    c.fromPassword(pw);
    ustring clear_pw = c.toPassword();
    c.fromPassword(clear_pw);
    owner.a.setAccount(account, MSGX_AUTH_T::no_level, c);
    putbytes(396, owner.a.bytes(), MSGX_AUTH_T::account_size);
    clear_pw.wipe();
    setrequestcode(msgxcmd::INIT);
    const int64_t ms = uclock::wall_ms();
    const uint64_t ft = uint64_t(ms / 1000) * 10000000u + uint64_t(ms % 1000) * 10000u + datetime::unix_epoch;
    unsigned char ftb[8];
    lebytes::put64(ftb, ft);
    blknumber seed;
    lowhash::hash_buffer(seed.hash, ftb, sizeof ftb);
    seed.dirIndex = 1;
    blknumber n;
    n.hash = seed.hashOfText();
    n.dirIndex = 1;
    n.timestamp = static_cast<uint32_t>(ms / 1000);
    unsigned char nb[blknumber::size];
    n.write(nb);
    putbytes(256, nb, sizeof nb);
    putbytes(292, nb, sizeof nb);
    std::memcpy(args(), n.hashOfText().data(), hashcode::size);
}

// ---- move, split ----

msgxauthBlkmove::msgxauthBlkmove(const blkpath& path, const MSGX_AUTH_T& a, const namerec& oldchild, const ustring& dest,
                                 const namerec& newchild, const listbase& stats)
    : msgxauth(msgxcmd::MOVE_BLOCK, path, a,
               static_cast<uint32_t>(uint64_t(dest.bytelength()) + (stats.defined() ? stats.bufsize() : 0) + 674)) {
    if (bytes() == nullptr) return;
    oldchild.write(wbytes() + 252);
    newchild.write(wbytes() + 360);
    putbytes(468, a.bytes(), MSGX_AUTH_T::size);
    put32(580, 1);
    const uint32_t destsz = static_cast<uint32_t>(dest.bytelength()) + 2;
    const uint32_t statsz = stats.defined() ? static_cast<uint32_t>(stats.bufsize()) : 0;
    put32(664, destsz);
    put32(668, statsz);
    putbytes(672, dest.c_str(), static_cast<size_t>(dest.bytelength()));
    if (statsz != 0) stats.copyto(wbytes() + 672 + destsz, statsz);
}

ustring msgxauthBlkmove::destination() const {
    if (size() < 672) return ustring();
    const uint64_t destsz = hdr(664);
    if (672 + destsz > size() || destsz == 0) return ustring();
    const unsigned char* p = bytes() + 672;
    const void* z = std::memchr(p, 0, static_cast<size_t>(destsz));
    const size_t len = z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - p) : static_cast<size_t>(destsz);
    return ustring(reinterpret_cast<const char*>(p), static_cast<int>(len));
}

statlist msgxauthBlkmove::getStatistics() const {
    const uint64_t destsz = hdr(664), statsz = hdr(668);
    if (size() < 672 || statsz == 0) {
        debug::error(dbg(), "MSGX_MOVE_T::getStatistics  Failed to retrieve stats!");
        return statlist();
    }
    // Both sizes come with the data: the image must lie inside it.
    if (672 + destsz + statsz > size()) {
        debug::error(dbg(), "MSGX_MOVE_T::getStatistics  Failed to retrieve stats!");
        return statlist();
    }
    return statlist(bytes() + 672 + destsz, static_cast<size_t>(statsz));
}

void msgxauthBlkmove::printMove() const {
    print();
    if (size() < 672) return;
    debug* d = dbg();
    debug::trace(d, "msgxauthBlkmove:");
    auto rec = [&](uint32_t off) {
        const namerec r = namerec::read(bytes() + off);
        return ustring::format("(flags: %#x)  name: %s,  location: %s", r.flags, r.nametext().c_str(), r.location.image().c_str());
    };
    debug::trace(d, "MSGX_MOVE_T:");
    debug::trace(d, "oldchild:    %s", rec(252).c_str());
    debug::trace(d, "newchild:    %s", rec(360).c_str());
    debug::trace(d, "origAuth:    %s", MSGX_AUTH_T::read(bytes() + 468).text().c_str());
    debug::trace(d, "mvmode:      %d", static_cast<int>(hdr(580)));
    debug::trace(d, "revLink:     %s", hashcode::from_bytes(bytes() + 584).image().c_str());
    debug::trace(d, "destsz:      %d", static_cast<int>(hdr(664)));
    debug::trace(d, "statsz:      %d", static_cast<int>(hdr(668)));
}

msgxauthBlksplit::msgxauthBlksplit(const blkpath& path, const MSGX_AUTH_T& account, const hashcode& block, uint32_t v1, uint32_t v2,
                                   const listbase& list) {
    scratch_auth a;
    a.a = account;
    a.a.setPathlevel(path.curlevel);
    const uint64_t lsz = list.defined() ? list.bufsize() : 0;
    static_cast<msgxauth&>(*this) = msgxauth(msgxcmd::ADD_SPLIT, path, a.a, static_cast<uint32_t>(lsz + 168));
    if (bytes() == nullptr) return;
    putbytes(140, block.data(), hashcode::size);
    put32(160, v1);
    put32(164, v2);
    if (lsz != 0) list.copyto(wbytes() + 168, static_cast<size_t>(lsz));
}

// ---- set forms and the remaining print lines ----

bool msgx::adopt(const msgx& built) {
    msg* b = makebody();
    if (built.isnull() || built.bytes() == nullptr) {
        clear();
        return false;
    }
    b->header = built.header();
    b->data = built.data();
    return true;
}

bool msgxauthStat::setStat(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listbase& list, uint8_t action,
                           const unsigned char* record116, uint32_t operation) {
    return adopt(msgxauthStat(command, path, a, list, action, record116, operation));
}

bool msgxauthBlksplit::setSplit(const blkpath& path, const MSGX_AUTH_T& account, const hashcode& block, uint32_t v1, uint32_t v2,
                                const listbase& list) {
    return adopt(msgxauthBlksplit(path, account, block, v1, v2, list));
}

bool msgxauthBlkmove::setMove(const blkpath& path, const MSGX_AUTH_T& a, const namerec& oldchild, const ustring& dest,
                              const namerec& newchild, const listbase& stats) {
    return adopt(msgxauthBlkmove(path, a, oldchild, dest, newchild, stats));
}

bool msgxauthBlkmove::reverse(uint32_t mode, const namerec& elem, const listbase& stats, const hashcode& revlink) {
    if (owncommand() != msgxcmd::MOVE_BLOCK || !isLegal(672)) return false;
    const ustring olddest = destination();
    const ustring oldpath = blkpathText();
    scratch_auth orig;
    orig.a = MSGX_AUTH_T::read(bytes() + 468);
    const namerec oldchild = namerec::read(bytes() + 252);
    const namerec newchild = namerec::read(bytes() + 360);
    msgxauthBlkmove built(blkpath(olddest), orig.a, oldchild, oldpath, newchild, stats);
    if (built.bytes() == nullptr) return false;
    elem.write(built.wbytes() + 144);
    built.put32(580, mode);
    built.putbytes(584, revlink.data(), hashcode::size);
    return adopt(built);
}

void msgxauthBlkhdr::printModhdr() const {
    print();
    if (size() < 144) return;
    debug* d = dbg();
    debug::trace(d, "MSGX_MODHDR_T:");
    debug::trace(d, "action:     %d", static_cast<int>(hdr(140)));
}

void msgxauthBlknew::printNewblk() const {
    print();
    if (size() < 252) return;
    debug* d = dbg();
    const namerec r = namerec::read(bytes() + 144);
    debug::trace(d, "MSGX_NR_T:");
    debug::trace(d, "elem:        %s",
                 ustring::format("(flags: %#x)  name: %s,  location: %s", r.flags, r.nametext().c_str(), r.location.image().c_str()).c_str());
}
