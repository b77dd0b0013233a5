// acntmngr: the client of the backup server's account manager. Each operation builds one
// account-manager request (server/msgx.h), sends it through a synchronous call and answers the
// reply's error code (MSG_ERR_NONE, 1, is success); list operations page through the server's
// lists and merge the pages into the caller's fixed-record list.
//
// Results besides the server's own codes: 3 for bad arguments, 16 for a request that could not be
// built (refused unsent), 0 for refused backup parameters, 6 for an account that exists. Replies
// are outside input: every reply passes the header check (a short or other-version reply is not
// success); paging ends with MSG_ERR_CORRUPT_DATA when a page does not move its key on or holds no
// readable list, and resolveRef when a parent chain repeats or runs deeper than max_depth. Paging
// and the parent walk stop, keeping what they have, when the run stage leaves "running".
//
// Stateless; each operation runs on the caller's thread and blocks in its call.
#pragma once

#include <cstdint>

#include "server/listbase.h"
#include "server/mctypes.h"
#include "server/msgx.h"
#include "server/namelist.h"
#include "server/rhlrecord.h"
#include "server/statlist.h"
#include "srvconn/servercall.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

class acntmngr {
public:
    QV_TAGGED_NEW("acntmngr")

    static constexpr uint8_t ok = 1;
    static constexpr uint32_t max_depth = 1024;
    // List codes.
    enum : int32_t { name_list = 50, access_list = 51, stat_list = 52, backup_list = 53, text_list = 54, domain_list = 207 };
    // The process-wide option word getbackuplist consults (bit 0x800000: mark metadata backups
    // even when the caller keeps them). Written at start-up only.
    static inline uint32_t option_word = 0;

    // Refuses a cleared request ("acntmngr::send  Trying to send empty message.", 16); otherwise
    // the reply (checked) and its error code; 0 when no reply came.
    static uint8_t send(sendcallbase* call, const msgx& request, msgx& reply, int32_t flags = 0);

    static uint8_t isPresent(sendcallbase* call, const hashcode& block);
    static uint8_t login(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t value, uint32_t& level,
                         uint32_t& word, int32_t flags = 0, hashcode* block = nullptr);

    // The paged list request; extra is handed to the merging append and turns off the
    // exact-count mode.
    static uint8_t getlist(sendcallbase* call, listbase& list, int32_t code, const blkpath& path, const MSGX_AUTH_T& a,
                           const listrange& range, const void* extra, bool binarykeys);
    static uint8_t getListOnce(sendcallbase* call, listbase& list, int32_t code, const blkpath& path, const MSGX_AUTH_T& a,
                               const listrange& range);
    static uint8_t getNameList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range);
    static uint8_t getAccessList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, const listrange& range);
    static uint8_t getStatList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                               const blkname& start);
    static uint8_t getTextList(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                               const blkname& start);
    static uint8_t getbackuplist(sendcallbase* call, listbase& list, const blkpath& path, const MSGX_AUTH_T& a, uint32_t maxcount,
                                 uint64_t lower, uint64_t upper, bool include, bool filter, uint32_t selector, uint32_t type,
                                 bool keepmeta, const void* extra = nullptr);
    static uint8_t getDomainList(sendcallbase* call, listbase& list);

    static uint8_t modText(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const ustring& text);
    static uint8_t modAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& first, uint32_t operation,
                             const MSGX_AUTH_T& second);
    static uint8_t addAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& account);
    static uint8_t removeAccess(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const MSGX_AUTH_T& account);
    static uint8_t setBlkhdr(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a);
    static uint8_t clearBlkhdr(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a);
    static uint8_t modStatList(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const statlist& list);
    static uint8_t addBackup(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const rhlrecord& record, const statlist& list,
                             uint8_t action);
    static uint8_t deleteBackup(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, bool expiring);
    static uint8_t setBackupRetention(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created,
                                      const retentiontype& tags);
    static uint8_t setBackupPidnum(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, uint16_t pidnum);
    static uint8_t setBackupLock(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, bool lock);
    static uint8_t setBackupLabel(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, const char* label);
    static uint8_t setBackupExpiry(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, uint64_t created, uint64_t expiry);

    // A null name or text is refused with 3.
    static uint8_t createBlk(sendcallbase* call, const blkpath& path, const MSGX_AUTH_T& a, const char* name, uint32_t type,
                             const MSGX_AUTH_T& owner, const char* text);
    static uint8_t moveBlk(sendcallbase* call, const blkpath& source, const MSGX_AUTH_T& a, const char* dest);
    static uint8_t getPathId(sendcallbase* call, hashcode& id, const blkpath& path);
    // MSG_ERR_CORRUPT_DATA when a good reply does not hold the whole 224-byte parent record.
    static uint8_t getParentId(sendcallbase* call, ustring& name, hashcode& parent, const hashcode& block);
    // The path of a block by walking up to the root: "/a/b".
    static uint8_t resolveRef(sendcallbase* call, const hashcode& block, ustring& path);
    static uint8_t initAccount(sendcallbase* call, const ustring& account, const ustring& password, const ustring& text);
    static bool hasAccess(const ustring& executable, const ustring& second);
};
