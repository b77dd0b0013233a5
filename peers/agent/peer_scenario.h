// Scenario files of the agent peer: settings, answer rules and the steps of one role, one line
// each ('#' starts a comment). Numbers are decimal or 0x-hexadecimal; times are milliseconds on
// the peer's clock.
//
// Settings (anywhere in the file):
//   address v4|v6               port N                    wid TEXT
//   identity PID PIDNUM         key TEXT                  cid TEXT
//   offer-version N             max-message N             greeting-send-version N
//   answer-version N            ctlport N                 greeting-fault KIND [N]
//   answer TYPE [none] [NAME=VALUE]...   the peer's own answer to requests of that type
//   flag NAME VALUE [TYPE]      a directives flag of the work orders sent
//   ticket TEXT                 the session ticket of the work orders sent
//   tls CERT KEY                accepted links run TLS with this certificate and key (PEM)
//   tls-ca FILE                 connected links run TLS and verify the listener against FILE
//   tls-name NAME               the name the listener's certificate must carry (default: the
//                               address connected to)
// Steps (in order; each acts on the current link, the one last accepted or connected):
//   listen                      program ARG...            accept
//   connect HOST PORT [KEY]     timeout MS (the wait of the steps after it; default 300000)
//   send XML                    request XML               expect TYPE|any
//   browse PATH                 workorder snapup|restore|validate [TARGET]...
//   cancel [WID]                workorder-status [WID]
//   progress BYTES ESTIMATED [FILE]   status TRIGGER STATUS   summary EXITCODE [ERRORCODE [TEXT]]
//   fault KIND [N]              (the next message sent goes out with this fault)
//   raw HEX                     silence MS                shutdown
//   close                       wait-closed               wait-exit [STATUS]
//   exit CODE                   (the program's exit code once the steps are done)
// KIND: badcrc | badmarker | shortheader | oversize | cut | silence | drop.
#pragma once

#include "agent_peer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace agentpeer {

struct step {
    int line = 0;
    std::string verb;
    std::vector<std::string> args;
    std::string rest;  // the line after the verb (XML of send and request)
};

struct scenario {
    agent_peer::options opt;
    std::vector<answer_rule> rules;
    std::vector<std::pair<std::string, std::string>> flags;  // name, value (type in flag_types)
    std::vector<std::string> flag_types;
    std::string ticket;
    std::vector<step> steps;
};

// Parses a scenario text; on error returns nullopt and sets `error` to "line N: reason".
std::optional<scenario> parse_scenario(const std::string& text, std::string& error);

struct run_result {
    bool ok = true;           // every step did what it said
    int exit_code = 0;        // the `exit` step's code; 1 when a step failed
    std::optional<int> program;  // the started program's exit status, when it ended
};

// Installs the rules and runs the steps on a peer made with sc.opt. `on_listen` is called with
// the port once the peer listens. Stops at the first failed step (noted in the transcript).
run_result run_scenario(const scenario& sc, agent_peer& peer,
                        const std::function<void(uint16_t)>& on_listen = {});

}  // namespace agentpeer
