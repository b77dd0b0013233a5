// The agent peer: a client agent of our own that plug-in tests talk to over real TCP on
// loopback, and that plays the plug-in's children and the agents of other cluster nodes.
//
// One `agent_peer` holds any number of control connections ("links", numbered from 1):
// - accepted ones (listen(), accept()): the peer reads the caller's greeting and answers it
//   with the agreed version, as an agent does for a plug-in it started (spawn());
// - connected ones (connect()): the peer greets a listener with a manager key, as a plug-in's
//   child does, or as an agent reaching another node's agent.
// On every link it sends messages (optionally damaged: faults are data), waits for messages by
// type or for the answer to a request, and answers the requests an agent answers by itself
// (`adhoc_request`, `secondary_session_ticket`, `federate_clients`, `cid_query`, and
// `remote_forward`, which it relays to the named node). Everything sent, received or refused is
// recorded in the transcript that tests assert on.
//
// Threads: one accept thread, one reader per link, one per relayed request. Every public member
// may be called from any thread. Waits read the peer's clock (peer_clock.h); stop() (also the
// destructor) wakes every wait, closes every socket, kills a program still running and joins
// every thread.
#pragma once

#include "ctl_frame.h"
#include "ctl_xml.h"
#include "peer_clock.h"
#include "peer_tls.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace agentpeer {

enum class family { v4, v6 };

// How one frame goes out.
struct send_fault {
    enum class kind {
        none,
        bad_crc,       // the check field inverted
        bad_marker,    // 0x5A in place of 0xA5
        short_header,  // a length word of `value` (default 3) and that many header bytes
        oversize,      // a length word of `value` (default 0x10000001), then nothing
        cut,           // the first `value` bytes of the frame (default: half), then close
        silence,       // nothing is sent
        drop,          // the link is closed instead
    };
    kind k = kind::none;
    uint32_t value = 0;
};
const char* fault_name(send_fault::kind k);
std::optional<send_fault::kind> fault_kind(const std::string& name);

// One line of the transcript.
struct entry {
    enum class kind {
        listen,     // text: "address port"
        spawn,      // text: the argument vector, blank-separated
        accepted,   // a connection came in (text: the remote "address port")
        connected,  // connect() reached its listener (text: "address port")
        recv,       // a message arrived (version, text)
        sent,       // a message went out (version, text; text of the fault, if any, in note)
        reject,     // a frame was refused (text: the reason: a frame status or "bad-xml")
        bad_length, // a length word was refused (text: the value); the link then closed
        closed,     // the link closed (text: "peer" or "local")
        exit,       // the program ended (text: its exit status)
        tls,        // a link's TLS handshake is done (text: the protocol, "TLSv1.3")
        note,       // anything else a scenario reports (time-outs, step failures)
    };
    kind k = kind::note;
    uint64_t link = 0;
    int version = 0;
    std::string text;
    std::string fault;  // sent: the fault applied
    std::optional<element> msg() const;  // recv/sent: the parsed message
};
const char* kind_name(entry::kind k);
// "recv 1 v3 <greeting ... />": the form the program prints.
std::string format_entry(const entry& e);

// An answer the peer gives by itself to a request (`ack` true) of one type. The answer is the
// request's element name with its `mid`, `ack` "false", then `attrs` in order.
struct answer_rule {
    std::string type;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<element> children;
    bool none = false;  // give no answer at all (the request stays for expect())
};

class agent_peer {
public:
    struct options {
        family fam = family::v4;
        uint16_t port = 0;        // 0: ephemeral
        clock* clk = nullptr;     // null: the machine's clock
        // Our greeting (connect): msgver 2, msgver2 `offer_version`, max_message_size.
        int offer_version = 3;
        int64_t max_message_size = 0x10000000;
        int greeting_send_version = 1;  // the frame version our greeting travels at
        // Our answer to a greeting (accept): msgverres is the offer lowered to 3, or
        // `answer_version` when not 0 (e.g. 9, a version no one knows); `ctlport` when not 0.
        int answer_version = 0;
        uint16_t ctlport = 0;
        send_fault greeting_fault;  // how our greeting answer goes out
        // Identity in what we build: the work-order id handed to a started program, and our
        // own plug-in name and number, process id and version in greetings.
        std::string wid = "W1";
        std::string pid = "agent";
        int pidnum = 0;
        std::string key;          // the manager key of our greeting (default: pidnum-wid)
        std::string version_text = "1.0";
        std::string cid = "peer-cid";  // cid_query's answer, federate_clients' default
        // TLS (1.2 or later). With a certificate and key (PEM files) every accepted link runs
        // the TLS handshake before its greeting. With a CA file every connected link runs it
        // before its greeting and verifies the listener's certificate against that CA and the
        // address connected to (or `tls_name`). A failed handshake closes the link (noted).
        std::string tls_cert, tls_key;
        std::string tls_ca, tls_name;
    };

    agent_peer();
    explicit agent_peer(options o);
    ~agent_peer();
    agent_peer(const agent_peer&) = delete;
    agent_peer& operator=(const agent_peer&) = delete;

    const options& opts() const { return opt_; }

    // ---- Listening side ----
    // Binds, listens, starts accepting. False (errno set) when the port can't be had, or
    // (noted) when the TLS certificate or key cannot be used.
    bool listen();
    uint16_t port() const { return port_; }
    std::string address() const;  // "127.0.0.1" or "::1"
    // Starts a program: argv, then "--ctlinterface=<wid>" and "--ctlcallport=<port>".
    bool spawn(const std::vector<std::string>& argv);
    // The program's exit status (its code, or 128 + signal) once it ended within the wait.
    std::optional<int> wait_program(int64_t timeout_ns);
    // The next link that came in and greeted (in order of arrival); 0 on time-out.
    uint64_t accept(int64_t timeout_ns);

    // ---- Connecting side ----
    // Connects to host:port, greets (with `key`, or options.key, or pidnum-wid), reads the
    // answer and takes its version. 0 when the connection or the greeting failed.
    uint64_t connect(const std::string& host, uint16_t port, const std::string& key = {},
                     int64_t timeout_ns = 300'000'000'000);

    // ---- Any link ----
    // Sends a message (a `mid` is made when it has none). False when the link is closed.
    bool send(uint64_t link, element msg, send_fault f = {});
    bool send_raw(uint64_t link, const bytes& b);
    // Sends with `ack` "true" and waits for the message that carries its `mid` back.
    std::optional<element> request(uint64_t link, element msg, int64_t timeout_ns);
    // The first message of that type (any type when empty) not yet taken; removes it.
    std::optional<element> expect(uint64_t link, const std::string& type, int64_t timeout_ns);
    // Waits until the link closed.
    bool wait_closed(uint64_t link, int64_t timeout_ns);
    void close(uint64_t link);
    // The greeting the link began with (received on accepted links, our answer's reply on
    // connected ones), and the frame version and maximum agreed.
    std::optional<element> greeting(uint64_t link) const;
    int link_version(uint64_t link) const;
    uint32_t link_max(uint64_t link) const;
    uint64_t last_link() const;

    // A message of ours for a link: name, a fresh `mid`, and the plug-in's identity (`pid`,
    // `pidnum` of the link's greeting, `wid` of options) with its key; `wid` overrides.
    element make(uint64_t link, const std::string& type, const std::string& wid = {});

    // Answers given by the peer itself (replacing the built-in answer of the type).
    void answer(answer_rule r);

    // ---- What happened ----
    std::vector<entry> transcript() const;
    void note(const std::string& text, uint64_t link = 0);
    // Waits until an entry of that kind (and link, when not 0) is recorded.
    bool wait_entry(entry::kind k, uint64_t link, int64_t timeout_ns);

    void stop();
    clock& clk() { return *clk_; }

private:
    struct link;
    std::shared_ptr<link> find(uint64_t id) const;
    std::shared_ptr<link> add_link(int fd, bool server, const std::string& remote);
    void accept_loop();
    void reader(std::shared_ptr<link> l);
    bool serve_greeting(link& l);
    std::optional<element> read_message(link& l, bool& closed);
    bool write_frame(link& l, const element& msg, int version, send_fault f);
    bool write_all(link& l, const uint8_t* p, size_t n);
    void close_link(link& l, const char* who);
    bool auto_answer(link& l, const element& m);
    void relay(std::shared_ptr<link> l, element m);
    std::string next_mid();
    bool start_tls(link& l, const std::string& name, int64_t timeout_ns);
    bool read_exact(link& l, uint8_t* p, size_t n);
    void record(entry e);

    options opt_;
    clock* clk_;
    int listen_fd_ = -1;
    std::shared_ptr<tls_context> tls_server_, tls_client_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    pid_t child_ = -1;
    std::optional<int> child_status_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    uint64_t next_id_ = 1;
    uint64_t mid_ordinal_ = 32;
    std::deque<uint64_t> greeted_;  // accepted links that greeted, not yet taken by accept()
    std::map<uint64_t, std::shared_ptr<link>> links_;
    std::map<std::string, answer_rule> rules_;
    std::vector<entry> log_;
    std::vector<std::thread> threads_;
};

}  // namespace agentpeer
