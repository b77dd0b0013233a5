// The client of the backup server's persistent-object store: byte objects (persistentatomic) and
// key/value maps of typed datums (persistentmap), each named by a 20-byte hash, reached from the
// root map by paths whose components are map keys holding persistent hash references.
//
// A store (clientpersistent) and every handle made from it share one counted connection
// (persistentobj::connection): over a message socket (clientpersistentconnection), over a
// synchronous call (clientPersistentSyncConnection) or over the call the merge lock uses
// (persistentlockconnection). Every operation is one request answered by one reply; a handle
// caches nothing. A reply is accepted when it is present, its error is MSG_ERR_NONE and flag E is
// clear; otherwise the operation throws server_exception with the reply's code (MSG_ERR_MISC when
// no reply came) and leaves the caller's outputs as they were.
//
// Replies are outside input: an information record is taken only as exactly 71 valid bytes; a
// byte-object read asks for at most what one message can carry (below 2^31 and within the
// maximum message data size) and takes only a reply of exactly that length.
//
// Threads: requests are synchronous on the caller's thread; the store adds no lock of its own, so
// whether two threads may share one connection is the transport's matter.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "net/sock.h"
#include "server/message.h"
#include "server/persistent.h"
#include "server/tpersistentinfo.h"
#include "srvconn/servercall.h"
#include "strings/ustring.h"
#include "util/hashcode.h"
#include "util/hashref.h"

namespace pstorecmd {
constexpr int32_t createatomic = 159, readatomic = 160, writeatomic = 161, appendatomic = 162, truncateatomic = 163,
                  createmap = 164, lookupmap = 165, insertmap = 166, erasemap = 167, clearmap = 168, fillmap = 169,
                  readmap = 170, getroot = 171, getinfo = 172, notify = 173, replaceatomic = 419;
}  // namespace pstorecmd

class persistentobj {
public:
    // The transport of a store and its handles.
    class connection : public countptr {
    public:
        // Sends the request and answers the response (also stored in `response`; null when none
        // came). `hash` points at the 20-byte hash addressed (20 zero bytes for store requests);
        // no transport of this system reads it.
        virtual message& call(message& response, message& request, const uint8_t* hash, int32_t flags) = 0;
    };
    using connectionp = refcounter<connection>;

    persistentobj() = default;
    persistentobj(const connectionp& c, const hashcode& h) : conn_(c), hash_(h) {}
    virtual ~persistentobj() = default;

    bool empty() const noexcept { return conn_.get() == nullptr; }
    const hashcode& hash() const noexcept { return hash_; }
    const connectionp& conn() const noexcept { return conn_; }

    // GETPERSISTENTINFO: the object's 71-byte record.
    tpersistentinfo getinfo() const;
    // NOTIFYPERSISTENTCHANGE with a caller value in header bytes 36-39: the record after it.
    tpersistentinfo notify(uint16_t value) const;

protected:
    // A request for this object: command, R clear, the hash in header bytes 12-31.
    message request(int32_t command) const;
    // Sends, checks and answers the reply; throws as the header says.
    message send(message& req, bool again_ok = false) const;

    connectionp conn_;
    hashcode hash_;
};

class persistentatomic : public persistentobj {
public:
    using persistentobj::persistentobj;

    // The record's size.
    uint64_t size() const;
    // READPERSISTENTATOMIC of `length` bytes from offset 0 into a new memory file. A length of
    // 2^31 or more, or above the maximum message data size, is refused with
    // MSG_ERR_INVALID_PARAMETERS before anything is sent; a reply of another length is refused
    // with MSG_ERR_CORRUPT_DATA.
    void read(fileref& out, uint64_t length) const;
    void write(const fileref& data, uint64_t offset) const;
    // In slices of at most the maximum message data size; answers header bytes 32-39 of the last
    // reply (0 for empty data, nothing sent).
    uint64_t append(const fileref& data) const;
    void truncate(uint64_t size) const;
    void replace(const fileref& data) const;
};

class persistentmap : public persistentobj {
public:
    using persistentobj::persistentobj;

    // Throws when the key is not there (the reply's code).
    void lookup(const tpersistentkey& key, tpersistentvalue& value) const;
    // Never throws for a server answer: false (value unchanged) when the key is not found.
    bool lookup(const tpersistentkey& key, tpersistentvalue& value, bool& found) const;
    void insert(const tpersistentpair& entry, tpersistentvalue& value, uint16_t option = 0) const;
    void erase(const tpersistentkey& key) const;
    void clear() const;
    void fill(const std::vector<tpersistentpair>& entries) const;
    // One page from the cursor: the cursor and entries are replaced from the reply. True while
    // the server says more remain (MSG_ERR_AGAIN); the caller repeats with the new cursor.
    bool read(uint32_t& cursor, const std::vector<tpersistentkey>& keys, std::vector<tpersistentpair>& entries) const;
};

class persistentstore {
public:
    explicit persistentstore(const persistentobj::connectionp& c);
    virtual ~persistentstore() = default;
    virtual persistentmap root() const = 0;
    virtual persistentatomic createatomic() const = 0;
    virtual persistentmap createmap() const = 0;

protected:
    persistentobj::connectionp conn_;
};

class clientpersistent : public persistentstore {
public:
    explicit clientpersistent(const persistentobj::connectionp& c) : persistentstore(c) {}
    // Over a message socket (not owned).
    explicit clientpersistent(sock* socket);

    persistentmap root() const override;
    persistentatomic createatomic() const override;
    persistentmap createmap() const override;

    // By reference: the reference must be of kind persistent (MSG_ERR_MISMATCH otherwise, nothing
    // sent); the open forms also need the record's type to be theirs.
    tpersistentinfo getinfo(const thashreference& ref) const;
    persistentatomic openatomic(const thashreference& ref) const;
    persistentmap openmap(const thashreference& ref) const;
    // By path from the root ("/a/b": the key "a" of the root, then "b" of that map).
    tpersistentinfo getinfo(const ustring& path) const;
    persistentatomic openatomic(const ustring& path) const;
    persistentmap openmap(const ustring& path) const;

private:
    enum class walkend { info, atomic, map };
    // The walk shared by the three path forms; the result lands in the one asked for.
    void walk(const ustring& path, walkend what, tpersistentinfo* info, persistentatomic* atomic, persistentmap* map) const;
    message store_request(int32_t command) const;
    hashcode created(message& req) const;
};

// Over a message socket given at construction and not owned: send, then receive. A send that
// fails throws server_exception(MSG_ERR_NOTAVAILABLE).
class clientpersistentconnection : public persistentobj::connection {
public:
    QV_TAGGED_NEW("clientpersistentconnection")
    explicit clientpersistentconnection(sock* s);
    message& call(message& response, message& request, const uint8_t* hash, int32_t flags) override;

private:
    sock* s_;
};

// Over a synchronous call (not owned): the call's reply.
class clientPersistentSyncConnection : public persistentobj::connection {
public:
    QV_TAGGED_NEW("clientPersistentSyncConnection")
    explicit clientPersistentSyncConnection(sendcallbase* call) : call_(call) {}
    message& call(message& response, message& request, const uint8_t* hash, int32_t flags) override;

private:
    sendcallbase* call_;
};

// The merge lock's connection: the synchronous call of the engine's first server connection.
class persistentlockconnection : public clientPersistentSyncConnection {
public:
    QV_TAGGED_NEW("persistentlockconnection")
    using clientPersistentSyncConnection::clientPersistentSyncConnection;
};

// Reads a byte object by path through a synchronous call: false when the path does not lead to
// a byte object or any request fails.
bool readpersistentpath(sendcallbase* call, const ustring& path, fileref& out);
