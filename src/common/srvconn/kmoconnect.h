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
#include "diag/safemalloc.h"
#include "net/sock.h"
#include "server/message.h"
#include "server/msgpack_c.h"
#include "srvconn/kmoinfo.h"
#include "util/hashcode.h"
#include "util/versionnum.h"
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

class client_config_flags;
class dispatchtab;
class noderandom;

// The connection manager of one backup server: finds a node, opens a negotiated socket to it,
// keeps the server's dispatch table in memory and in its table file, makes a session's list of
// node connections in one of four connect modes and rebuilds broken ones.
//
// Settings come from the flag table given (not owned, read only): server (hfsaddr), hfsport,
// forceaddr, nat, hunt-connections, balance-connections, tryagain, conntimeout, sockbufsize,
// servbufsize, encrypt, encrypt-strength, vardir and the program name.
//
// Every wait (try-again pauses, reply and connect time-outs) runs on the process clock and a
// wait between resends ends as soon as the run stage leaves running. Node sockets opened with
// TLS check the server's certificate against the server-list entry in use, also for addresses
// the server named (redirects, the table, connection lists).
//
// No lock: one thread at a time uses a manager, its lists and their connections; the sockets
// of a list are then read by the session's receive threads.
class kmoconnect {
public:
    QV_TAGGED_NEW("kmoconnect")

    // Resends after error 99: 12 pauses of 5 s each.
    static constexpr int tryagain_pauses = 12;
    static constexpr int64_t tryagain_pause_ms = 5000;
    // The error a call ended by the run stage hands back (R and E set, made up here).
    static constexpr uint8_t err_cancel = 108;

    class connection {
    public:
        connection() = default;
        // Available exactly when the socket is present.
        connection(kmoconnect* owner, const connref& ref, const tcpsockp& socket);

        // Closes the socket unless there is none or it is closed already; the connection keeps
        // the closed socket.
        void close();
        bool isclosed() const;
        bool isopen() const { return !isclosed(); }
        // One message on the connection's socket (send time-out 0); false without a socket.
        bool send(const message& m);
        // The socket's receive (tcpsock::timeout passes through). Without a socket, or once the
        // socket is closed (also by another thread while this one waits), a made-up failure:
        // error 89, kind 5, R and E set.
        message recv(double timeout = 0);
        // kmoconnect::call on the connection's socket; false also without a socket.
        bool call(const message& request, message& reply, double recvtimeout);
        // A new socket through the owner's rebuild (which may throw server_exception 28); true
        // when the connection holds a socket afterwards.
        bool rebuild();
        // An owner, a valid target and a socket.
        bool isusable() const;
        // "owner=%p connref=%s available=%d %s" (the socket's text or "<no socket>").
        ustring image() const;
        // The record also goes into the socket, which adds what it receives to it.
        void setstats(sock::statistics* record);

        kmoconnect* owner() const noexcept { return owner_; }
        const connref& ref() const noexcept { return ref_; }
        const tcpsockp& socket() const noexcept { return socket_; }
        bool available() const noexcept { return available_; }
        sock::statistics* stats() const noexcept { return stats_; }
        void setref(const connref& r) { ref_ = r; }
        void setsocket(const tcpsockp& s) { socket_ = s; }
        void setavailable(bool on) { available_ = on; }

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

    explicit kmoconnect(const client_config_flags* flags, noderandom* rng = nullptr);
    ~kmoconnect();
    kmoconnect(const kmoconnect&) = delete;
    kmoconnect& operator=(const kmoconnect&) = delete;

    // ---- calls (time-outs in seconds, 0 no limit)
    // Sends request and waits for one reply, which goes into reply (request and reply may be one
    // handle). With tryagain on, a reply with error 99 makes the call pause (12 x 5 s) and send
    // the request again, for as long as the server answers so. False when a send fails. A pause
    // ended by the run stage gives the made-up failure err_cancel in reply, never the request.
    bool call(const tcpsockp& s, const message& request, message& reply, double recvtimeout, double sendtimeout);

    // ---- start-up
    // A connected, negotiated socket to a node, or none: a given (or, with forceaddr, forced)
    // address is tried once; the empty address goes through the server list and the table.
    tcpsockp create(const ipaddr& address, uint32_t privilege, int32_t datacenter);
    tcpsockp create(const ipaddr& address, bool admin) { return create(address, admin ? 2 : 1, -1); }

    // ---- node attempts and the table refresh
    tcpsockp connectnode(const ipaddr& keyaddr, uint32_t privilege, int32_t datacenter);
    ipaddr makedcaddr(const ipaddr& given, int32_t delta, bool tls) const;
    ipaddr getserveraddr(const ipaddr& address, uint32_t privilege, tcpsockp& holder, bool& redirected);
    bool checkrightkmo(bool deltaused, int32_t olddc, int64_t oldcreatetime);

    // ---- node information (GETKMOINFO, GETHFSCREATETIME)
    bool getkmoinfo(const tcpsockp& s, const ipaddr& keyaddr);
    bool setcreatetime(const tcpsockp& s);
    // False when the answer's activity modes show the server read-only for backups.
    bool checkserveractivities(xml_message& answer) const { return ::checkserveractivities(answer); }

    // ---- connection requests and connect modes
    bool should_request_connections() const;
    bool requestconnections(const tcpsockp& ctl, uint8_t mode, uint32_t count, list& out);
    bool requestconnectionsany(uint8_t mode, uint32_t count, list& out);
    bool activateconnection(const tcpsockp& node, const connref& ref);
    bool buildconnection(const tcpsockp& ctl, connref& ref, int32_t code, tcpsockp& node);
    tcpsockp rebuild(connection& c);
    void connectall(uint32_t maxconn, list& out);
    void connecteachdc(list& out);
    void connectnearest(uint32_t maxconn, list& out);
    void connectsingle(list& out);

    // ---- the table
    void resettable();
    // vardir \ entry (":" -> "_") - hfsport .dtb
    ustring tablefilename(const ustring& entry) const;
    const ustring& tabfilename() const noexcept { return tabfilename_; }
    bool tableverified() const noexcept { return verified_; }
    const dispatchtab* table() const noexcept { return table_; }

    // ---- negotiated values
    bool iscatserver() const noexcept { return info_.iscatserver; }
    bool compressed() const noexcept { return info_.compressed; }
    int32_t maxmessage() const noexcept { return info_.maxmessage; }
    uint32_t maxmessagedatasize() const noexcept { return info_.maxmessagedatasize; }
    uint32_t maxatomchunksize() const noexcept { return info_.maxatomchunksize; }
    uint32_t maxcompchunksize() const noexcept { return info_.maxcompchunksize; }
    versionnum serverversion() const { return info_.serverversion; }
    ipaddr serveraddr() const { return serveraddr_; }
    ustring kmoinfo() const { return info_.text; }
    int32_t numdatacenters() const;
    int32_t numnodes() const;
    // The create time; 0 (with a trace line) while it is not known.
    int64_t gethfscreatetime() const;
    tsocktype socktype() const noexcept { return socktype_; }
    // The server-list entry in use: the name node certificates are checked against.
    const ustring& currententry() const noexcept { return entry_; }
    const client_config_flags& flags() const noexcept { return *flags_; }

private:
    // A client socket to addr with the manager's settings, or none; not opened.
    tcpsockp makesocket(const ipaddr& addr, uint64_t bufsize, uint64_t servbufsize) const;
    double conntimeout() const;
    void settable(dispatchtab* t);
    void connectunnamed(const tcpsockp& s, list& out);

    const client_config_flags* flags_;
    noderandom* rng_;
    ustring tabfilename_;
    ustring entry_;
    struct ::kmoinfo info_;
    ipaddr serveraddr_;
    hashcode digest_;
    dispatchtab* table_ = nullptr;
    tsocktype socktype_ = tsocktype::tcp;
    bool verified_ = false;
    ipaddr keyaddr_;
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
