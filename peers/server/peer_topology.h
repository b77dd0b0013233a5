// A backup server of several nodes for tests: datacenters and nodes, each node a server_peer on a
// loopback port, answering the requests by which a client finds nodes and makes a session's
// connections:
//
//   GETKMOINFO/6, GETHFSCREATETIME   the node's node_info (peer_kmoinfo.h)
//   GETSERVERCONNECTION (294) / 6 (426)   the node to use: the node itself, or the node it
//                        redirects to (new address in argument words 20/24, the asking address at
//                        0/4; the IPv6 form: the stored address in the argument area, the asking
//                        one as 18 bytes of data)
//   GETDISPATCHERLIST (115)     the table's binary form: datacenter count (u16), then per node the
//                        IPv4 address as a number (u32), port (u16) and datacenter (u16); the
//                        node bits in argument word 24
//   GETDISPATCHERLIST6 (428)    20-byte records: address (16), port (u16), datacenter (u16)
//   REQUESTCONNECTION (287) / 6 (429)   kind = mode (0 all, 1 per datacenter, 2 the asking node's
//                        datacenter, 3 single), argument word 20 = count, 24 = TLS: a list (u32
//                        count, then 18- or 30-byte connection records) of new server-side
//                        connections, or the list a test scripted
//   OPENCONNECTION (288) / 6 (430)      binds the socket to a connection the server made for this
//                        node; error 28 for one it does not know or that names another node
//   REBUILDCONNECTION (289) / 6 (431)   the connection's record again (moved when a test moved
//                        it); error 28 once a test dropped it
//   KMOPING (216)        the request's data back
//   logins               peer_login.h, against the accounts given
//
// Ports: each node listens on an ephemeral port, or all on one run of consecutive ports
// (options.consecutive, for clients that reach the nodes at one address and consecutive ports).
// The table names each node's plain port; with TLS the node listens at that port + 2000 and
// connection records name the TLS port.
//
// Faults are data, per node and command: a rule (peer's reply, error code, no reply, delay on
// the peer clock, drop, length word, check word, cut ...) used for the next `count` requests of
// that command on that node (0: every one), optionally answered under another command number.
// Handshake faults go to node(i).script_handshake.
//
// Thread-safe: handlers run on the nodes' connection threads under the topology's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "peer_kmoinfo.h"
#include "peer_login.h"
#include "server_peer.h"

namespace serverpeer {

struct topo_node {
    uint16_t datacenter = 0;
    uint16_t number = 0;              // within the datacenter
    node_info info;                   // the GETKMOINFO answer
    std::optional<size_t> redirect;   // GETSERVERCONNECTION names this node; none: itself
};

struct node_fault {
    size_t node = 0;
    std::optional<uint16_t> command;  // none: any command the topology answers
    std::optional<rule> r;            // none: the node's own answer (delayed or renumbered)
    int64_t delay_ns = 0;             // added wait on the peer clock before the answer
    std::optional<uint16_t> reply_command;  // answer under this command number
    size_t count = 1;                       // 0: every request

    // The rule answers the node's next request of the command.
    static node_fault reply(size_t node, uint16_t command, rule r, size_t count = 1) {
        node_fault f;
        f.node = node;
        f.command = command;
        f.r = std::move(r);
        f.count = count;
        return f;
    }
    // The node's own answer, after a wait on the peer clock.
    static node_fault delay(size_t node, uint16_t command, int64_t ns, size_t count = 1) {
        node_fault f;
        f.node = node;
        f.command = command;
        f.delay_ns = ns;
        f.count = count;
        return f;
    }
};

// A connection record as the server hands it out.
struct server_connref {
    std::string address;  // numeric
    uint16_t port = 0;
    uint32_t targetnode = 0xFFFFFFFF;
    uint32_t connnode = 0xFFFFFFFF;
    uint32_t id = 0;
};

class topology {
public:
    struct options {
        family fam = family::v4;
        clock* clk = nullptr;
        std::vector<uint16_t> nodes_per_datacenter = {1};
        bool consecutive = false;
        std::optional<server_peer::options::tls_files> tls;
        uint32_t nodebits = 4;
        std::vector<account> accounts;
    };

    explicit topology(options o);
    ~topology();
    topology(const topology&) = delete;
    topology& operator=(const topology&) = delete;

    // Node descriptions (datacenter and number are set from the options); change before start.
    topo_node& describe(size_t i) { return nodes_[i]; }
    // Starts every node; false with errno when the ports can't be had.
    bool start();
    void stop();

    // A handler of the node's (or with none, every node's) command table, beside the topology's
    // own (faults apply to it too); may be called before start.
    void on_command(std::optional<size_t> node, uint16_t command, handler h);

    size_t size() const { return nodes_.size(); }
    // A started node's peer (for its records and handshake scripts).
    server_peer& node(size_t i) { return *peers_[i]; }
    uint16_t port(size_t i) const;        // where the node listens
    uint16_t table_port(size_t i) const;  // what the table names
    uint32_t nodeid(size_t i) const;
    std::string address() const;          // "127.0.0.1" or "::1"
    // The index of the node listening on a port, or none.
    std::optional<size_t> node_at(uint16_t port) const;

    void add_fault(node_fault f);
    // The next REQUESTCONNECTION (on any node) answers these records, in this order.
    void script_connrefs(std::vector<server_connref> refs);
    // A record naming node i with a fresh connection id (registered, so OPENCONNECTION takes it).
    server_connref make_connref(size_t i);
    // REBUILDCONNECTION of the connection answers error 28 / names node i from now on.
    void drop_connection(uint32_t id);
    void move_connection(uint32_t id, size_t i);
    // Connection ids bound by OPENCONNECTION, in order.
    std::vector<uint32_t> opened() const;
    // Requests of one command received by all nodes.
    size_t count(uint16_t command) const;

private:
    struct conninfo {
        uint32_t id;
        size_t node;
        bool dropped = false;
    };
    void install(size_t i);
    handler faulted(size_t i, uint16_t command, handler h);
    bytes table_binary() const;
    bytes table_v6() const;
    bytes connref_list(const std::vector<server_connref>& refs, bool v4) const;
    server_connref connref_of(const conninfo& c) const;
    std::optional<outgoing> requestconnection(size_t i, const frame& req);
    std::optional<outgoing> openconnection(size_t i, const frame& req, session& s);
    std::optional<outgoing> rebuildconnection(size_t i, const frame& req);

    options opt_;
    std::vector<topo_node> nodes_;
    std::vector<std::unique_ptr<server_peer>> peers_;
    std::vector<uint16_t> ports_;
    mutable std::mutex m_;
    std::vector<node_fault> faults_;
    std::vector<std::tuple<std::optional<size_t>, uint16_t, handler>> extra_;
    std::vector<server_connref> scripted_;
    bool has_script_ = false;
    std::vector<conninfo> conns_;
    std::vector<uint32_t> opened_;
    uint32_t next_id_ = 1;
};

}  // namespace serverpeer
