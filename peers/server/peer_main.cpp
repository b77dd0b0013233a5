// qv_server_peer: the backup-server peer as a program.
//
//   qv_server_peer [--scenario FILE] [--port N] [--v6] [--manual-clock] [--tls CERT KEY]
//                  [--nodes N[,N...] [--consecutive] [--account USER:PASSWORD[:TICKET]]...]
//
// With --nodes it plays a server of datacenters of so many nodes each (peer_topology.h): it
// prints "port N" (the first node's) and a line "node I datacenter=D id=0xID port=P table-port=T"
// for each node; the commands below then cover every node (requests and connections carry
// "node=I"). The scenario's handshakes and replies apply to every node.
//
// With --tls every connection is TLS (1.2 or later, the certificate and key PEM files given)
// before its version word.
//
// Serves 127.0.0.1 (or ::1) on the given port (default: an ephemeral one) and prints
// "port N" once it listens (and "udp-port N" when the scenario says "udp on"). It then reads commands on standard input, one a line, and answers
// each on standard output, ending the answer with "end":
//   step <ms>          moves the manual clock forward (with --manual-clock)
//   wait-requests <n>  waits until n requests were received ("ok" or "timeout")
//   wait-stalled <n>   waits until n replies are held by a stall ("ok" or "timeout")
//   wait-closed <n>    waits until n connections have closed ("ok" or "timeout")
//   requests           one line for each request received (see README.md)
//   connections        one line for each connection
//   quit               (end of input does the same)
#include "peer_scenario.h"
#include "peer_topology.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

using namespace serverpeer;

static std::string node_suffix(int node) { return node < 0 ? "" : " node=" + std::to_string(node); }

static void print_requests(const server_peer& p, int node = -1) {
    for (const auto& r : p.requests()) {
        const frame& f = r.msg();
        std::printf("request conn=%" PRIu64 " status=%s length=%u command=%u serial=%u seq=%.17g "
                    "flags=0x%08x error=%u kind=%u scrambled=%d compressed=%d data=%s%s\n",
                    r.connection, status_name(r.d.status), r.length_word, f.command(), f.serial,
                    f.seq, f.flags(), f.error(), f.kind(), int(r.d.scrambled),
                    int(r.d.was_compressed), hex(f.data.data(), f.data.size()).c_str(), node_suffix(node).c_str());
    }
}

static std::string word_text(const std::optional<uint32_t>& w) {
    if (!w) return "-";
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", *w);
    return b;
}

static void print_connections(const server_peer& p, int node = -1) {
    for (const auto& c : p.connections()) {
        std::printf("connection id=%" PRIu64 " peer=%s version=%s reply=%s bad-length=%s closed=%d tls=%s%s\n",
                    c.id, c.peer.c_str(), word_text(c.version_word).c_str(),
                    word_text(c.reply_word).c_str(), word_text(c.bad_length).c_str(),
                    int(c.closed), c.tls ? c.tls_version.c_str() : "none", node_suffix(node).c_str());
    }
}

// "2,1" -> {2, 1}; empty on a malformed list.
static std::vector<uint16_t> node_counts(const std::string& text) {
    std::vector<uint16_t> out;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');) {
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != 0 || n < 1 || n > 64) return {};
        out.push_back(uint16_t(n));
    }
    return out;
}

// A wait over every node: until the sum of what `count` answers reaches n (real-time guard).
template <class Count>
static bool wait_all(topology& top, size_t n, Count count) {
    for (int i = 0; i < 2000; ++i) {
        size_t have = 0;
        for (size_t k = 0; k < top.size(); ++k) have += count(top.node(k));
        if (have >= n) return true;
        top.node(0).wait_requests(size_t(-1), std::chrono::milliseconds(10));
    }
    return false;
}

static int serve_topology(const scenario& sc, topology::options o) {
    topology top(o);
    for (size_t i = 0; i < top.size(); ++i) {
        for (const auto& r : sc.replies) {
            if (!r.once && r.command) top.on_command(i, *r.command, [rl = r.r](const frame& req, session&) {
                return server_peer::apply(rl, req);
            });
        }
    }
    if (!top.start()) {
        std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    for (size_t i = 0; i < top.size(); ++i) {
        for (const auto& h : sc.handshakes) top.node(i).script_handshake(h);
        for (const auto& r : sc.replies)
            if (r.once || !r.command) top.node(i).script_once(r.r, r.command);
    }
    std::printf("port %u\n", top.port(0));
    for (size_t i = 0; i < top.size(); ++i) {
        std::printf("node %zu datacenter=%u id=0x%08x port=%u table-port=%u\n", i, top.nodeid(i) >> 16, top.nodeid(i),
                    top.port(i), top.table_port(i));
    }
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream ws(line);
        std::string cmd;
        long long n = 0;
        ws >> cmd >> n;
        auto verdict = [](bool ok) { std::printf("%s\n", ok ? "ok" : "timeout"); };
        if (cmd == "quit") break;
        else if (cmd == "step" && o.clk != nullptr) static_cast<manual_clock*>(o.clk)->step_ms(n);
        else if (cmd == "wait-requests")
            verdict(wait_all(top, size_t(n), [](server_peer& p) { return p.requests().size(); }));
        else if (cmd == "wait-stalled") verdict(wait_all(top, size_t(n), [](server_peer& p) { return p.stalled(); }));
        else if (cmd == "wait-closed")
            verdict(wait_all(top, size_t(n), [](server_peer& p) {
                size_t c = 0;
                for (const auto& r : p.connections()) c += r.closed ? 1 : 0;
                return c;
            }));
        else if (cmd == "requests")
            for (size_t i = 0; i < top.size(); ++i) print_requests(top.node(i), int(i));
        else if (cmd == "connections")
            for (size_t i = 0; i < top.size(); ++i) print_connections(top.node(i), int(i));
        else if (!cmd.empty()) std::printf("unknown command %s\n", cmd.c_str());
        std::printf("end\n");
        std::fflush(stdout);
    }
    top.stop();
    return 0;
}

int main(int argc, char** argv) {
    std::string scenario_file;
    long port = 0;
    bool v6 = false, manual = false;
    std::optional<server_peer::options::tls_files> tls;
    std::vector<uint16_t> nodes;
    bool consecutive = false;
    std::vector<account> accounts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scenario" && i + 1 < argc) scenario_file = argv[++i];
        else if (a == "--port" && i + 1 < argc) port = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--v6") v6 = true;
        else if (a == "--manual-clock") manual = true;
        else if (a == "--tls" && i + 2 < argc) {
            tls = server_peer::options::tls_files{argv[i + 1], argv[i + 2]};
            i += 2;
        }
        else if (a == "--nodes" && i + 1 < argc && !(nodes = node_counts(argv[i + 1])).empty()) ++i;
        else if (a == "--consecutive") consecutive = true;
        else if (a == "--account" && i + 1 < argc) {
            std::stringstream ss(argv[++i]);
            account acc;
            std::getline(ss, acc.user, ':');
            std::getline(ss, acc.password, ':');
            std::getline(ss, acc.ticket);
            accounts.push_back(acc);
        }
        else {
            std::fprintf(stderr,
                         "usage: %s [--scenario FILE] [--port N] [--v6] [--manual-clock] [--tls CERT KEY]\n"
                         "          [--nodes N[,N...] [--consecutive] [--account USER:PASSWORD[:TICKET]]...]\n",
                         argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range\n");
        return 2;
    }
    scenario sc;
    if (!scenario_file.empty()) {
        std::ifstream in(scenario_file);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", scenario_file.c_str());
            return 2;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string err;
        auto parsed = parse_scenario(ss.str(), err);
        if (!parsed) {
            std::fprintf(stderr, "%s: %s\n", scenario_file.c_str(), err.c_str());
            return 2;
        }
        sc = *parsed;
    }
    manual_clock mclock;
    if (v6) sc.opt.fam = family::v6;
    sc.opt.port = uint16_t(port);
    if (manual) sc.opt.clk = &mclock;
    if (tls) sc.opt.tls = tls;
    if (!nodes.empty()) {
        topology::options o;
        o.fam = sc.opt.fam;
        o.clk = sc.opt.clk;
        o.tls = sc.opt.tls;
        o.nodes_per_datacenter = nodes;
        o.consecutive = consecutive;
        o.accounts = accounts;
        return serve_topology(sc, o);
    }
    server_peer peer(sc.opt);
    install(sc, peer);
    if (!peer.start()) {
        std::fprintf(stderr, "cannot listen on %s port %ld: %s\n", peer.address().c_str(), port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("port %u\n", peer.port());
    if (sc.opt.udp) std::printf("udp-port %u\n", peer.udp_port());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream ws(line);
        std::string cmd;
        long long n = 0;
        ws >> cmd >> n;
        auto verdict = [](bool ok) { std::printf("%s\n", ok ? "ok" : "timeout"); };
        if (cmd == "quit") break;
        else if (cmd == "step") mclock.step_ms(n);
        else if (cmd == "wait-requests") verdict(peer.wait_requests(size_t(n)));
        else if (cmd == "wait-stalled") verdict(peer.wait_stalled(size_t(n)));
        else if (cmd == "wait-closed") verdict(peer.wait_closed(size_t(n)));
        else if (cmd == "requests") print_requests(peer);
        else if (cmd == "connections") print_connections(peer);
        else if (!cmd.empty()) std::printf("unknown command %s\n", cmd.c_str());
        std::printf("end\n");
        std::fflush(stdout);
    }
    peer.stop();
    return 0;
}
