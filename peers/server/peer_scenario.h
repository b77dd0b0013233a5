// Scenario files of the server peer program: one directive a line, '#' starts a comment.
//
//   address v4|v6
//   crc on|off
//   udp on|off                  also answer datagrams (the program prints "udp-port N")
//   max-message <bytes>
//   handshake <plan>            the plan of the next connection (in order of the lines)
//   handshake-default <plan>    the plan of every other connection
//       <plan>: accept | unscrambled | mismatch <version> | bounce | close | hold | skip
//               | raw <word>, optionally followed by: delay <ms>
//   reply <command>|any <answer> [<option>...]
//       <answer>: echo | none | error <n> (a reply with that error byte)
//       <option>: data <hex> | compress zlib|format2|lzo|stored | stall <ms> | close | once
//                 | cut <n> | length <word> | badcheck | short | truncate <n> | drop | reset
//       "any" and "once" script the next matching request only; otherwise the line sets the
//       command's entry in the handler table.
// Numbers are decimal or 0x-hexadecimal.
#pragma once

#include "server_peer.h"

#include <optional>
#include <string>
#include <vector>

namespace serverpeer {

struct scenario {
    server_peer::options opt;
    std::vector<handshake_plan> handshakes;
    struct reply_line {
        std::optional<uint16_t> command;
        rule r;
        bool once = false;
    };
    std::vector<reply_line> replies;
};

// Parses a scenario text; on error returns nullopt and sets `error` to "line N: reason".
std::optional<scenario> parse_scenario(const std::string& text, std::string& error);
// Installs the scripts of a scenario on a peer (its options are given at construction).
void install(const scenario& sc, server_peer& peer);

}  // namespace serverpeer
