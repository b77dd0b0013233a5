// qv_server_peer: the backup-server peer as a program.
//
//   qv_server_peer [--scenario FILE] [--port N] [--v6] [--manual-clock] [--tls CERT KEY]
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

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

using namespace serverpeer;

static void print_requests(const server_peer& p) {
    for (const auto& r : p.requests()) {
        const frame& f = r.msg();
        std::printf("request conn=%" PRIu64 " status=%s length=%u command=%u serial=%u seq=%.17g "
                    "flags=0x%08x error=%u kind=%u scrambled=%d compressed=%d data=%s\n",
                    r.connection, status_name(r.d.status), r.length_word, f.command(), f.serial,
                    f.seq, f.flags(), f.error(), f.kind(), int(r.d.scrambled),
                    int(r.d.was_compressed), hex(f.data.data(), f.data.size()).c_str());
    }
}

static std::string word_text(const std::optional<uint32_t>& w) {
    if (!w) return "-";
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", *w);
    return b;
}

static void print_connections(const server_peer& p) {
    for (const auto& c : p.connections()) {
        std::printf("connection id=%" PRIu64 " peer=%s version=%s reply=%s bad-length=%s closed=%d tls=%s\n",
                    c.id, c.peer.c_str(), word_text(c.version_word).c_str(),
                    word_text(c.reply_word).c_str(), word_text(c.bad_length).c_str(),
                    int(c.closed), c.tls ? c.tls_version.c_str() : "none");
    }
}

int main(int argc, char** argv) {
    std::string scenario_file;
    long port = 0;
    bool v6 = false, manual = false;
    std::optional<server_peer::options::tls_files> tls;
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
        else {
            std::fprintf(stderr, "usage: %s [--scenario FILE] [--port N] [--v6] [--manual-clock] [--tls CERT KEY]\n",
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
