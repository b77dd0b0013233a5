#include "srvconn/acctmgr.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "flags/runstage.h"
#include "logs/output.h"
#include "server/blkhdr.h"
#include "util/backuptype.h"
#include "util/lebytes.h"

namespace {

constexpr uint8_t err_misc = 0, err_invalid = 3, err_duplicate = 6, err_app = 16, err_corrupt = 19;

debug* dbg() { return debug::current(); }

bool running() { return RunStage::stage() == RSTAGE_RUNNING; }

int keycmp(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, blkname::size); }

blkname keyof(const unsigned char* k) {
    blkname n;
    std::memcpy(n.b, k, blkname::size);
    return n;
}

void step(unsigned char* key, bool up, bool binary) {
    blkname n = keyof(key);
    if (binary) {
        if (up)
            n.increment();
        else
            n.decrement();
    } else {
        if (up)
            n.next();
        else
            n.prev();
    }
    std::memcpy(key, n.b, blkname::size);
}

const unsigned char* zero116() {
    static const unsigned char z[116] = {};
    return z;
}

ustring lastcomponent(const ustring& path) {
    const std::string t(path.c_str());
    const size_t slash = t.find_last_of('/');
    return ustring((slash == std::string::npos ? t : t.substr(slash + 1)).c_str());
}

}  // namespace

uint8_t acntmngr::send(sendcallbase* call, const msgx& request, msgx& reply, int32_t flags) {
    if (request.isnull() || request.requestcode() == 0 || call == nullptr) {
        debug::error(dbg(), "acntmngr::send  Trying to send empty message.");
        return err_app;
    }
    reply = msgx(call->sendcall(request, flags));
    if (reply.isnull()) return err_misc;
    reply.chkSecurity();
    return reply.error();
}

uint8_t acntmngr::isPresent(sendcallbase* call, const hashcode& block) {
    msgx req;
    req.setrequestcode(43);
    std::memcpy(req.args(), block.data(), hashcode::size);
    msgx reply;
    return send(call, req, reply);
}

uint8_t acntmngr::login(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t value, uint32_t& level, uint32_t& word,
                        int32_t flags, hashcode* block) {
    msgxauthLogin req(path, a, value);
    msgx reply;
    const uint8_t e = send(call, req, reply, flags);
    if (e == ok && reply.size() > 143 && reply.chkSecurity()) {
        level = lebytes::get32(reply.bytes() + 8 + MSGX_AUTH_T::off_privlevel);
        word = lebytes::get32(reply.bytes() + 140);
        if (block != nullptr) *block = hashcode::from_bytes(reply.args());
    }
    return e;
}

namespace {

// The pages of one paged request, merged into the caller's list once at the end: merging every
// page into the growing list copied all earlier records again on each page.
class pagecollector {
public:
    pagecollector(listbase& list, uint32_t maxrec, const void* extra) : list_(list), maxrec_(maxrec), extra_(extra) {}
    ~pagecollector() { finish(); }
    void add(const listbase& page) {
        delivered_ += page.count();
        pages_.push_back(page);
    }
    // The records the caller's list holds once merged.
    uint32_t count() const {
        const uint64_t n = maxrec_ != 0 && delivered_ > maxrec_ ? maxrec_ : delivered_;
        return static_cast<uint32_t>(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n);
    }

private:
    void finish() {
        if (pages_.empty()) return;
        const listbase& first = pages_.front();
        bool same = delivered_ <= 0xFFFFFFFFu;
        for (const listbase& p : pages_) same = same && p.recsize() == first.recsize();
        if (!same || delivered_ == 0) {
            for (const listbase& p : pages_) list_.append(p, maxrec_, extra_);
            return;
        }
        listbase all(static_cast<uint32_t>(delivered_), first.recsize(), first.version());
        all.settype(first.type());
        std::vector<unsigned char> rec(first.recsize());
        for (const listbase& p : pages_)
            for (uint32_t i = 0; i < p.recmax(); ++i)
                if (p.get(rec.data(), i) && (lebytes::get32(rec.data()) & listbase::used_bit) != 0) all.append(rec.data());
        list_.append(all, maxrec_, extra_);
    }

    listbase& list_;
    uint32_t maxrec_;
    const void* extra_;
    uint64_t delivered_ = 0;
    std::vector<listbase> pages_;
};

}  // namespace

uint8_t acntmngr::getlist(sendcallbase* call, listbase& list, int32_t code, const blkpath& path, const MSGX_AUTH_T& a,
                          const listrange& range, const void* extra, bool binarykeys) {
    listrange r = range;
    const uint32_t M = r.maxrec;
    uint32_t R = M != 0 ? M : 0xFFFFFFFFu;
    uint32_t type = (r.flags >> 21) & 0xF;
    if (type > 8) type = 0;
    const bool exact = M != 0 && ((r.flags >> 16) & 0x1F) == 31 && type != 0 && (r.flags & 0x30) == 0x30 && extra == nullptr;
    static const unsigned char zero[blkname::size] = {};
    if (std::memcmp(r.stop, zero, blkname::size) == 0) std::memset(r.stop, 0xFF, blkname::size);
    list = listbase();
    pagecollector pages(list, M, extra);
    const bool descending = (r.flags & 0x2) != 0;
    for (;;) {
        listrange page = r;
        page.maxrec = exact ? R : 0xFFFFFFFFu;
        msgxauthList req(code, path, a, page);
        msgx reply;
        const uint8_t e = send(call, req, reply);
        if (e != ok) return e;
        listrange got;
        listbase image;
        if (!msgxauthList(reply).getListReply(got, image)) {
            debug::error(dbg(), "acntmngr::getlist  reply to %s holds no readable list", message::commandname(code).c_str());
            return err_corrupt;
        }
        pages.add(image);
        const uint32_t T = pages.count();
        const bool enough = M != 0 && T >= M;
        bool finished;
        if (descending) {
            std::memcpy(r.stop, got.start, blkname::size);
            finished = keycmp(r.stop, page.start) <= 0 || enough;
            if (!finished) {
                step(r.stop, false, binarykeys);
                // The next page must end below where this one asked to end.
                if (keycmp(r.stop, page.stop) >= 0) {
                    debug::error(dbg(), "acntmngr::getlist  page of %s does not move the key on (stop %s)",
                                 message::commandname(code).c_str(), keyof(r.stop).image().c_str());
                    return err_corrupt;
                }
            }
        } else {
            std::memcpy(r.start, got.stop, blkname::size);
            finished = keycmp(r.start, page.stop) >= 0 || enough;
            if (!finished) {
                step(r.start, true, binarykeys);
                if (keycmp(r.start, page.start) <= 0) {
                    debug::error(dbg(), "acntmngr::getlist  page of %s does not move the key on (start %s)",
                                 message::commandname(code).c_str(), keyof(r.start).image().c_str());
                    return err_corrupt;
                }
            }
        }
        if (finished) return ok;
        R = M != 0 ? M - T : 0xFFFFFFFFu;
        if (!running()) return ok;
    }
}

uint8_t acntmngr::getListOnce(sendcallbase* call, listbase& list, int32_t code, const blkpath& path, const MSGX_AUTH_T& a,
                              const listrange& range) {
    list.clearall();
    msgxauthList req(code, path, a, range);
    msgx reply;
    const uint8_t e = send(call, req, reply);
    if (e != ok) return e;
    listrange got;
    listbase image;
    if (msgxauthList(reply).getListReply(got, image)) list = image;
    return ok;
}

uint8_t acntmngr::getNameList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range) {
    return getlist(call, list, name_list, path, a, range, nullptr, true);
}
uint8_t acntmngr::getAccessList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range) {
    return getlist(call, list, access_list, path, a, range, nullptr, true);
}

namespace {
listrange onerange(uint32_t maxcount, const blkname& start) {
    listrange r;
    std::memcpy(r.start, start.b, blkname::size);
    r.maxrec = maxcount;
    return r;
}
}  // namespace

uint8_t acntmngr::getStatList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                              const blkname& start) {
    return getListOnce(call, list, stat_list, path, a, onerange(maxcount, start));
}
uint8_t acntmngr::getTextList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                              const blkname& start) {
    return getListOnce(call, list, text_list, path, a, onerange(maxcount, start));
}

uint8_t acntmngr::getbackuplist(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                                uint64_t lower, uint64_t upper, bool include, bool filter, uint32_t selector, uint32_t type,
                                bool keepmeta, const void* extra) {
    listrange r;
    blkname k;
    k.setNumber(lower);
    std::memcpy(r.start, k.b, blkname::size);
    k.setNumber(upper == 0 ? ~uint64_t(0) : upper);
    std::memcpy(r.stop, k.b, blkname::size);
    r.maxrec = maxcount;
    r.flags = (filter ? 0x20u : 0u) | (include ? 0x12u : 0x2u) | ((selector & 0x1F) << 16) | ((type & 0xF) << 21);
    const uint8_t e = getlist(call, list, backup_list, path, a, r, extra, false);
    if (e == ok && list.defined() && !include && (!keepmeta || (option_word & 0x800000u) != 0) && list.recsize() >= rhlrecord::size) {
        std::vector<unsigned char> slot(list.recsize());
        for (uint32_t i = 0; i < list.recmax(); ++i) {
            if (!list.get(slot.data(), i)) break;
            rhlrecord rec = rhlrecord::read(slot.data());
            if (rec.info().type.type() != backuptype::metadata) continue;
            rec.flags |= 0x10;
            rec.write(slot.data());
            list.set(slot.data(), i);
        }
    }
    return e;
}

uint8_t acntmngr::getDomainList(sendcallbase* call, listbase& list) {
    return getListOnce(call, list, domain_list, blkpath(), MSGX_AUTH_T::anonymous(0, false), listrange());
}

uint8_t acntmngr::modText(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const ustring& text) {
    msgx reply;
    return send(call, msgxauthText(path, a, text), reply);
}
uint8_t acntmngr::modAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& first, uint32_t operation,
                            const MSGX_AUTH_T& second) {
    msgx reply;
    return send(call, msgxauthUser(path, a, first, operation, second), reply);
}
uint8_t acntmngr::addAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& account) {
    return modAccess(call, path, a, account, 1, MSGX_AUTH_T());
}
uint8_t acntmngr::removeAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& account) {
    return modAccess(call, path, a, MSGX_AUTH_T(), 2, account);
}
uint8_t acntmngr::setBlkhdr(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a) {
    msgx reply;
    return send(call, msgxauthBlkhdr(path, a, 1), reply);
}
uint8_t acntmngr::clearBlkhdr(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a) {
    msgx reply;
    return send(call, msgxauthBlkhdr(path, a, 0), reply);
}
uint8_t acntmngr::modStatList(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const statlist& list) {
    if (!list.defined() || list.bufsize() == 0) {
        debug::error(dbg(), "acntmngr::modStatList  invalid statlist");
        return err_invalid;
    }
    msgx reply;
    return send(call, msgxauthStat(msgxcmd::MOD_STAT_LIST, path, a, list, 2, zero116(), 3), reply);
}

uint8_t acntmngr::addBackup(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const rhlrecord& record, const statlist& list,
                            uint8_t action) {
    if (action >= 4) {
        debug::error(dbg(), "acntmngr::addBackup  invalid parameters");
        return err_misc;
    }
    if (!list.defined()) {
        debug::error(dbg(), "statlist::search  empty statlist (hdr %p, table %p, record %p)", nullptr, nullptr, nullptr);
        debug::error(dbg(), "acntmngr::addBackup  need to include or modify SL_CNT_HASHES_CHG value");
        return err_misc;
    }
    statrec found;
    if (list.search("chs1", &found) < 0 || (found.flags & 1) == 0) {
        debug::error(dbg(), "acntmngr::addBackup  need to include or modify SL_CNT_HASHES_CHG value");
        return err_misc;
    }
    rhlrecord r = record;
    r.labelnum = 0;
    msgx reply;
    return send(call, msgxauthBkup(path, a, action, r, list), reply);
}

uint8_t acntmngr::deleteBackup(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, bool expiring) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, msgxauthBkup::change::expiring, expiring ? 1 : 0), reply);
}
uint8_t acntmngr::setBackupRetention(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created,
                                     const retentiontype& tags) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, tags), reply);
}
uint8_t acntmngr::setBackupPidnum(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, uint16_t pidnum) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, msgxauthBkup::change::pluginnum, pidnum), reply);
}
uint8_t acntmngr::setBackupLock(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, bool lock) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, msgxauthBkup::change::lock, lock ? 1 : 0), reply);
}
uint8_t acntmngr::setBackupLabel(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const char* label) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, label), reply);
}
uint8_t acntmngr::setBackupExpiry(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, uint64_t expiry) {
    msgx reply;
    return send(call, msgxauthBkup(path, a, created, msgxauthBkup::change::expiry, expiry), reply);
}

uint8_t acntmngr::createBlk(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const char* name, uint32_t type,
                            const MSGX_AUTH_T& owner, const char* text) {
    if (name == nullptr || text == nullptr) {
        debug::error(dbg(), "acntmngr::createBlk  invalid parameters");
        return err_invalid;
    }
    msgx reply;
    const uint8_t e = send(call, msgxauthBlknew(path, a, type, ustring(name), owner, ustring(text)), reply);
    if (e != ok) {
        debug::log(dbg(), "acntmngr::createBlk  block was not created (%s)", message::errorname(e).c_str());
        return e;
    }
    reply.chkSecurity();
    const statlist stats(1, statrec(1, "cac1", 0));
    blkpath created;
    created.path = path.path;
    created.path.append_server_path(name);
    const uint8_t r = modStatList(call, created, a, stats);
    if (r == 0) debug::error(dbg(), "acntmngr::createBlk   Block created, but stats were not updated");
    return r;
}

uint8_t acntmngr::moveBlk(sendcallbase* call, const blkpath& source, const MSGX_AUTH_T& a, const char* dest) {
    if (dest == nullptr || *dest == 0) {
        debug::error(dbg(), "acntmngr::moveBlk  invalid destination");
        return err_invalid;
    }
    const ustring src = source.path;
    const blkpath reqpath(blkpath_parent(src));
    ustring destfull = blkpath_prefix(src, static_cast<int>(a.pathlevel() == MSGX_AUTH_T::no_level ? 0 : a.pathlevel()));
    destfull.append_server_path(dest);
    namerec oldchild, newchild;
    oldchild.setname(lastcomponent(src).c_str());
    newchild.setname(lastcomponent(ustring(dest)).c_str());
    msgx reply;
    return send(call, msgxauthBlkmove(reqpath, a, oldchild, blkpath_parent(destfull), newchild, statlist()), reply);
}

uint8_t acntmngr::getPathId(sendcallbase* call, hashcode& id, const blkpath& path) {
    id = hashcode();
    msgx reply;
    const uint8_t e = send(call, msgxauthPathid(path), reply);
    if (e == ok) id = hashcode::from_bytes(reply.args());
    return e;
}

uint8_t acntmngr::getParentId(sendcallbase* call, ustring& name, hashcode& parent, const hashcode& block) {
    msgx reply;
    const uint8_t e = send(call, msgxauthParentid(block), reply);
    // A good answer without the whole parent record is no answer: its zero id would read as the root.
    if (!msgxauthPathid(reply).getParentInfo(name, parent) && e == ok) {
        debug::error(dbg(), "acntmngr::getParentId  reply for %s holds no parent record", block.image().c_str());
        return err_corrupt;
    }
    return e;
}

uint8_t acntmngr::resolveRef(sendcallbase* call, const hashcode& block, ustring& path) {
    path = ustring();
    hashcode current = block;
    std::set<std::string> seen{std::string(reinterpret_cast<const char*>(current.data()), hashcode::size)};
    uint8_t e = ok;
    for (uint32_t depth = 0;; ++depth) {
        ustring name;
        hashcode parent;
        e = getParentId(call, name, parent, current);
        if (e != ok || !running()) break;
        if (name.bytelength() != 0) path = path.bytelength() == 0 ? name : name + "/" + path;
        if (parent == current) break;
        // A chain that comes back to a block seen before, or that never ends, is refused.
        if (!seen.insert(std::string(reinterpret_cast<const char*>(parent.data()), hashcode::size)).second || depth + 1 >= max_depth) {
            debug::error(dbg(), "acntmngr::resolveRef  parent chain of %s %s at %s", block.image().c_str(),
                         depth + 1 >= max_depth ? "too deep" : "repeats", parent.image().c_str());
            e = err_corrupt;
            break;
        }
        current = parent;
    }
    path = "/" + path;
    debug::log(dbg(), "ref{%s} resolves to \"%s\" with status %d", block.image().c_str(), path.c_str(), static_cast<int>(e));
    return e;
}

uint8_t acntmngr::initAccount(sendcallbase* call, const ustring& account, const ustring& password, const ustring& text) {
    hashcode id;
    if (getPathId(call, id, blkpath()) == ok) return err_duplicate;
    msgx reply;
    return send(call, msgxauthInit(account, password, text), reply);
}

bool acntmngr::hasAccess(const ustring& executable, const ustring& second) {
    if (second.bytelength() != 0) return false;
    if (executable.bytelength() != 0)
        debug::log(dbg(), "acntmngr::hasAccess  Not Implemented Yet");
    else if (output* o = output::current())
        o->message(output::ERROR, "acntmngr::hasAccess  Invalid executable");
    return false;
}
