// Account-manager requests and replies: a server message whose data starts with the 140-byte
// MSGX_HDR_T and carries a request body after it (records only; sending is the account manager's).
//
// MSGX_HDR_T (LE, data offset 0): version u32 (10), mode u32, auth MSGX_AUTH_T (112), blknmoffst
// u32, subcmd u32, trajsz u32, trajlevel u32, operation u32. The block path area (path text and at
// least two zero bytes, trajsz = length + 2) ends the data: blknmoffst = data size - trajsz.
//
// A msgx is a message handle and nothing more: every subclass is a constructor that fills the data
// and readers that check it, so a reply is read through the class of its request. Readers of reply
// data check the data's size for every record they read (64-bit arithmetic) and answer empty
// results otherwise; nothing is ever written through a substitute record. One thread at a time.
#pragma once

#include <cstdint>

#include "server/blkhdr.h"
#include "server/mctypes.h"
#include "server/message.h"
#include "server/namelist.h"
#include "server/rhlrecord.h"
#include "server/statlist.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

// The path of a request: the block it starts from (null: the server's root), the text below it
// and the start block's level.
struct blkpath {
    hashcode start;
    ustring path;
    uint32_t curlevel = 0;
    blkpath() = default;
    explicit blkpath(const ustring& text) : path(text) {}
    blkpath(const hashcode& id, const ustring& text);
    // "start: %s  path: %s  curlevel: %d".
    ustring text() const;
};

namespace msgxcmd {
constexpr int32_t LOGIN = 44, GET_PATH_ID = 45, NEW_BLK = 46, ACCESS_CHILD = 47, INIT = 48, MOD_ACCESS_LIST = 57, MOD_STAT_LIST = 58,
                  MOD_BACKUP_LIST = 59, MOD_TEXT_LIST = 60, ADD_SPLIT = 61, MOD_HDR = 110, MOVE_BLOCK = 134, SEARCH = 135,
                  GET_PARENT_ID = 210;
constexpr uint8_t ERR_MISC = 0, ERR_NONE = 1, ERR_VERSION = 13;
}  // namespace msgxcmd

class msgx : public message {
public:
    static constexpr uint32_t version = 10;
    static constexpr uint32_t hdr_size = 140;
    enum : uint32_t { off_version = 0, off_mode = 4, off_auth = 8, off_blknmoffst = 120, off_subcmd = 124, off_trajsz = 128,
                      off_trajlevel = 132, off_operation = 136, off_body = 140 };

    msgx() = default;
    explicit msgx(const message& m) : message(m) {}
    // A zero-filled data buffer of size bytes, the command, the path's start block as the request's
    // block id (args 0-19) and kind 0.
    msgx(int32_t command, const blkpath& path, uint32_t size);

    bool createBuf(uint32_t size);
    // Command 0 and no data: a request the account manager refuses.
    void clear();
    bool empty() const { return isnull() || requestcode() == 0 || data().isnull(); }

    // The data bytes and their number (nullptr and 0 without data). Valid until the data changes.
    const unsigned char* bytes() const;
    unsigned char* wbytes() const;
    uint64_t size() const;

    // Data of at least minsz bytes and version 10; otherwise logs and sets the error code
    // (MSG_ERR_VERSION or MSG_ERR_MISC).
    bool isLegal(uint32_t minsz) const;
    // A reply check: 1 to 139 data bytes or another version than 10 is not success (logged, error
    // code as isLegal sets it). No data changes nothing. True when the header is sound.
    bool chkSecurity() const;

    // Header fields (0 when the header is not there).
    uint32_t hdr(uint32_t off) const;
    void sethdr(uint32_t off, uint32_t v) const;
    // The header's authorization; false (a zero record) when the header cannot be located.
    bool auth(MSGX_AUTH_T& out) const;
    // The range at 140 of a list reply: a copy, zero when the data is shorter than 276 bytes.
    listrange listRange() const;
    // The root-hash record at 140; false when the data is shorter than 320 bytes.
    bool roothash(rhlrecord& out) const;
    uint32_t submsg() const;
    bool externAuthDb() const;
    bool notExternAuthDb() const;
    // The path text at blknmoffst, in server-path form; empty unless it lies inside the data.
    ustring blkpathText() const;
    bool replaceAuth(const MSGX_AUTH_T& a) const;
    bool translateDomains(const domainlist& domains) const;
    // The value at 252, the request's block id from 540 and kind; needs 564 bytes.
    bool setModifyTarget(uint32_t value, uint8_t kind) const;
    // "MSGX_HDR_T:" and its lines.
    void printHeader() const;
    void print() const;

protected:
    // The header fill of every request: version, mode 2, auth, subcmd 0, the path area, the
    // command rewrite by path level, flag U.
    bool fillHeader(const blkpath& path, const MSGX_AUTH_T& a);
    void put32(uint32_t off, uint32_t v) const;
    void putbytes(uint32_t off, const void* p, size_t n) const;
    // The command the request stands for (subcmd when the command was rewritten).
    int32_t owncommand() const;
    // Takes over another request's header and data into this handle's body (set forms).
    bool adopt(const msgx& built);
};

// A request with the header filled: data = body size + path text + 2.
class msgxauth : public msgx {
public:
    msgxauth() = default;
    explicit msgxauth(const message& m) : msgx(m) {}
    msgxauth(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, uint32_t bodysize);
};

class msgxauthLogin : public msgxauth {
public:
    msgxauthLogin(const blkpath& path, const MSGX_AUTH_T& a, uint64_t value);
};

class msgxauthPathid : public msgxauth {
public:
    explicit msgxauthPathid(const message& m) : msgxauth(m) {}
    explicit msgxauthPathid(const blkpath& path);
    // Name at 140 (inside its 64 bytes) and id at 204; needs 224 bytes of data.
    bool getParentInfo(ustring& name, hashcode& id) const;
    bool setParentInfo(const blkname& name, const hashcode& id) const;
};

class msgxauthParentid : public msgxauthPathid {
public:
    explicit msgxauthParentid(const hashcode& block);
};

class msgxauthText : public msgxauth {
public:
    msgxauthText(const blkpath& path, const MSGX_AUTH_T& a, const ustring& text);
};

class msgxauthBlkhdr : public msgxauth {
public:
    msgxauthBlkhdr(const blkpath& path, const MSGX_AUTH_T& a, uint32_t value);
    // The message lines, "MSGX_MODHDR_T:" and "action:     %d" (trace).
    void printModhdr() const;
};

class msgxauthUser : public msgxauth {
public:
    // Two access entries built from 108-byte account records; the first is left zero for operation 2.
    msgxauthUser(const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& first, uint32_t operation, const MSGX_AUTH_T& second);
};

class msgxauthList : public msgxauth {
public:
    static constexpr uint32_t reply_min = 276;
    explicit msgxauthList(const message& m) : msgxauth(m) {}
    msgxauthList(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range);
    // The reply's range and its list image at 276, which must lie whole inside the data.
    bool getListReply(listrange& range, listbase& list) const;
    // A reply: 276 bytes + the list's buffer, version 10, the range, the list compacted to maxrec.
    bool setListReply(const listrange& range, const listbase& list);
    // The message lines, "msgxauthList:" and the MSGX_LIST_REQ_T lines (trace).
    void printList() const;
};

class msgxauthStat : public msgxauth {
public:
    explicit msgxauthStat(const message& m) : msgxauth(m) {}
    msgxauthStat(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listbase& list, uint8_t action,
                 const unsigned char* record116, uint32_t operation);
    // The list image at 256 (its bytes there); false unless the data holds 320 bytes and a valid image.
    bool statPtr(const unsigned char*& image, size_t& avail) const;
    // The same body put into this request (its shared body), sized as the constructor sizes it.
    bool setStat(int32_t command, const blkpath& path, const MSGX_AUTH_T& a, const listbase& list, uint8_t action,
                 const unsigned char* record116, uint32_t operation);
};

// Backup-list requests: the record builder and the constructors of the backup list's changes.
class msgxauthBkup : public msgxauthStat {
public:
    static rhlrecord makeRecord(uint64_t created, const hashcode& root, uint32_t size32, uint32_t attributes, uint32_t labelnum,
                                uint64_t expires, const rhlLabel& label, int64_t totalbytes, uint8_t vltindex, uint32_t type,
                                const retentiontype& tags);
    static rhlLabel unsetLabel();
    enum class change { expiring, pluginnum, lock, expiry };
    // One of the changes of a backup (operation 3, or 2 for expiring with "chd1").
    msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, change what, uint64_t value);
    msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const retentiontype& tags);
    msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const char* label);
    msgxauthBkup(const blkpath& path, const MSGX_AUTH_T& a, uint8_t action, const rhlrecord& r, const listbase& list);
};

class msgxauthBlknew : public msgxauth {
public:
    static constexpr uint32_t body = 566 - 140;
    msgxauthBlknew(const blkpath& path, const MSGX_AUTH_T& a, uint32_t type, const ustring& name, const MSGX_AUTH_T& owner,
                   const ustring& text);
    // The message lines, "MSGX_NR_T:" and the new block's name record (trace).
    void printNewblk() const;

protected:
    bool setNewBlkMsg(const blkpath& path, const MSGX_AUTH_T& a, uint32_t type, const ustring& name, const MSGX_AUTH_T& owner,
                      const ustring& text);
};

class msgxauthInit : public msgxauthBlknew {
public:
    msgxauthInit(const ustring& account, const ustring& password, const ustring& text);
};

class msgxauthBlkmove : public msgxauth {
public:
    explicit msgxauthBlkmove(const message& m) : msgxauth(m) {}
    msgxauthBlkmove(const blkpath& path, const MSGX_AUTH_T& a, const namerec& oldchild, const ustring& dest, const namerec& newchild,
                    const listbase& stats);
    // The same body put into this request (its shared body).
    bool setMove(const blkpath& path, const MSGX_AUTH_T& a, const namerec& oldchild, const ustring& dest, const namerec& newchild,
                 const listbase& stats);
    // Turns this move round: the old destination becomes the request path, the old origAuth the
    // authorization and the old request path the destination; oldchild and newchild stay; elem,
    // the mode, the reverse link and the statistics are the given ones. False (request unchanged)
    // when this is not a readable move.
    bool reverse(uint32_t mode, const namerec& elem, const listbase& stats, const hashcode& revlink);
    // The destination text and the statistics after it, each read only inside the data.
    ustring destination() const;
    statlist getStatistics() const;
    void printMove() const;
};

class msgxauthBlksplit : public msgxauth {
public:
    msgxauthBlksplit(const blkpath& path, const MSGX_AUTH_T& account, const hashcode& block, uint32_t v1, uint32_t v2,
                     const listbase& list);
    // The same body put into this request (its shared body).
    bool setSplit(const blkpath& path, const MSGX_AUTH_T& account, const hashcode& block, uint32_t v1, uint32_t v2,
                  const listbase& list);
};
