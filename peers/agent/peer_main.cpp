// qv_agent_peer: the agent peer as a program.
//
//   qv_agent_peer --scenario FILE [--port N] [--v6] [--manual-clock] [--tls CERT KEY] [--tls-ca FILE]
//   qv_agent_peer --frame VERSION < TEXT
//
// Runs the steps of a scenario (peer_scenario.h): as an agent it listens on 127.0.0.1 (or ::1),
// prints "port N" once it listens, starts the plug-in program, answers its greeting and sends
// its orders; as a child it connects to a plug-in's listener; as a node it answers what other
// agents forward. When the steps are done it prints the transcript, one line per entry
// ("recv 1 v3 <greeting ... />", "sent ...", "reject ...", "exit 31"), then "result ok" or
// "result failed", and ends with the scenario's exit code (1 when a step failed).
// With --manual-clock the peer's clock stands still; "step <ms>" lines on standard input move
// it. --tls and --tls-ca set the scenario's "tls" and "tls-ca". --frame prints the frame of the text read from standard input, in hexadecimal.
#include "peer_scenario.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

using namespace agentpeer;

int main(int argc, char** argv) {
    std::string scenario_file;
    long port = -1;
    bool v6 = false, manual = false;
    std::string tls_cert, tls_key, tls_ca;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frame" && i + 1 < argc) {
            std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::printf("%s\n", hex(encode_frame(text, std::atoi(argv[i + 1]))).c_str());
            return 0;
        }
        if (a == "--scenario" && i + 1 < argc) scenario_file = argv[++i];
        else if (a == "--port" && i + 1 < argc) port = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--v6") v6 = true;
        else if (a == "--manual-clock") manual = true;
        else if (a == "--tls" && i + 2 < argc) {
            tls_cert = argv[++i];
            tls_key = argv[++i];
        } else if (a == "--tls-ca" && i + 1 < argc) tls_ca = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s --scenario FILE [--port N] [--v6] [--manual-clock] [--tls CERT KEY]"
                         " [--tls-ca FILE]\n"
                         "       %s --frame VERSION < TEXT\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (scenario_file.empty() || port > 65535) {
        std::fprintf(stderr, "a scenario file is needed (and a port in 0..65535)\n");
        return 2;
    }
    std::ifstream in(scenario_file);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", scenario_file.c_str());
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string error;
    auto sc = parse_scenario(ss.str(), error);
    if (!sc) {
        std::fprintf(stderr, "%s: %s\n", scenario_file.c_str(), error.c_str());
        return 2;
    }
    if (port >= 0) sc->opt.port = uint16_t(port);
    if (v6) sc->opt.fam = family::v6;
    if (!tls_cert.empty()) {
        sc->opt.tls_cert = tls_cert;
        sc->opt.tls_key = tls_key;
    }
    if (!tls_ca.empty()) sc->opt.tls_ca = tls_ca;
    manual_clock mclk;
    if (manual) sc->opt.clk = &mclk;

    agent_peer peer(sc->opt);
    std::atomic<bool> done{false};
    run_result res;
    std::thread runner([&] {
        res = run_scenario(*sc, peer, [](uint16_t p) {
            std::printf("port %u\n", unsigned(p));
            std::fflush(stdout);
        });
        done = true;
    });
    if (manual) {
        std::string line;
        while (!done) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
            for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
                std::istringstream cmd(line.substr(0, nl));
                std::string verb;
                long long ms = 0;
                if (cmd >> verb >> ms && verb == "step") mclk.step_ms(ms);
            }
        }
    }
    runner.join();
    peer.stop();
    for (const auto& e : peer.transcript()) std::printf("%s\n", format_entry(e).c_str());
    std::printf("result %s\n", res.ok ? "ok" : "failed");
    std::fflush(stdout);
    return res.exit_code;
}
