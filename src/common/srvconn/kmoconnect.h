// The connection manager's records of a session's node connections.
//
//   connid      the server's name for one server-side connection: node id and number (8 bytes).
//   connref     what a connection serves: target address and port, target node id, connid. Its
//               stored forms are the connection records of OPENCONNECTION and REBUILDCONNECTION
//               (server/msgpack_c.h: 30 bytes, or 18 in the IPv4 form).
//   kmoconnect::connection   a connref with its node socket (possibly none).
//   kmoconnect::list         a session's connections in the order they were made; connection
//               indexes are positions in it. An index at or beyond the size is refused: the
//               internal error "index < connlist.size()" and a default connection that is not
//               part of the list, never an entry outside it.
//
// No locks: a list and its connections are changed by one thread at a time; each connection's
// socket is read by one receive thread, and closing from another thread relies on the socket.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "net/ipaddr.h"
#include "net/sock.h"
#include "server/msgpack_c.h"
#include "strings/ustring.h"
#include "util/nodeid.h"

struct connid {
    tnodeid node = tnodeid::none();
    uint32_t id = 0;

    // "nodeid=%s id=%u".
    ustring image() const;
    friend bool operator==(const connid& a, const connid& b) noexcept { return a.node == b.node && a.id == b.id; }
};

struct connref {
    ipaddr targetaddr;
    tnodeid targetnodeid = tnodeid::none();
    connid conn;

    // Target address set (address or port), neither node id none.
    bool isvalid() const noexcept;
    // Target address set and its port 29000 or more.
    bool isencryptedport() const noexcept;
    // "targetaddr=%s targetnodeid=%s connid=%s".
    ustring image() const;
    // The datacenter the connection counts for: the target node's, 0 when that is none.
    uint16_t datacenter() const noexcept;

    // The connection records of the wire (30 bytes; 18 in the IPv4 form).
    msgpack_c::tconnectionref record() const noexcept;
    static connref from_record(const msgpack_c::tconnectionref& r) noexcept;
    static connref from_record4(const msgpack_c::tconnectionref4& r) noexcept;

    friend bool operator==(const connref& a, const connref& b) noexcept {
        return a.targetaddr == b.targetaddr && a.targetnodeid == b.targetnodeid && a.conn == b.conn;
    }
};

// The connection manager. So far it holds the types of its connections and lists; a
// connection keeps a pointer to the manager that made it, for rebuilding.
class kmoconnect {
public:
    class connection {
    public:
        connection() = default;
        // Available exactly when the socket is present.
        connection(kmoconnect* owner, const connref& ref, const tcpsockp& socket);

        // Closes the socket unless there is none or it is closed already; the connection keeps
        // the closed socket.
        void close();
        bool isclosed() const;
        // An owner, a valid target and a socket.
        bool isusable() const;
        // "owner=%p connref=%s available=%d %s" (the socket's text or "<no socket>").
        ustring image() const;
        void setstats(sock::statistics* record) { stats_ = record; }

        kmoconnect* owner() const noexcept { return owner_; }
        const connref& ref() const noexcept { return ref_; }
        const tcpsockp& socket() const noexcept { return socket_; }
        bool available() const noexcept { return available_; }
        sock::statistics* stats() const noexcept { return stats_; }

    private:
        kmoconnect* owner_ = nullptr;
        connref ref_;
        tcpsockp socket_;
        sock::statistics* stats_ = nullptr;
        bool available_ = false;
    };

    class list {
    public:
        list() = default;
        list(const list&) = default;
        list& operator=(const list&) = default;
        // The connections and counts change owner; the source ends empty.
        list(list&& o) noexcept;
        list& operator=(list&& o) noexcept;

        size_t size() const noexcept { return conns_.size(); }
        bool empty() const noexcept { return conns_.empty(); }
        // See the header's note on indexes beyond the list.
        const connection& operator[](size_t index) const;
        connection& operator[](size_t index);

        // Appends a copy; its datacenter's count grows by one.
        void add(const connection& c);
        // The first connection to the node; else the first into the node's datacenter; else -1.
        int32_t find(tnodeid node) const;
        // The target node id of the first connection whose target address and port equal addr;
        // none when there is none.
        tnodeid nodeidof(const ipaddr& addr) const;
        // Removes every connection without a socket or with a closed one, keeping the order.
        void purge();
        void clear();
        void setstats(sock::statistics* record);
        // Closes every connection; the entries stay.
        void disconnect();

        // Number of datacenters among the connections, and connections into one datacenter.
        size_t datacenters() const noexcept { return dccount_.size(); }
        uint32_t count_in(uint16_t datacenter) const;

    private:
        std::vector<connection> conns_;
        std::map<uint16_t, uint32_t> dccount_;
        connection spare_;  // what a refused index yields
    };
};

// Sets a boolean for the life of the guard and puts the saved value back.
class boolguard {
public:
    explicit boolguard(bool& flag) noexcept : flag_(flag), saved_(flag) { flag_ = true; }
    ~boolguard() { flag_ = saved_; }
    boolguard(const boolguard&) = delete;
    boolguard& operator=(const boolguard&) = delete;

private:
    bool& flag_;
    bool saved_;
};
