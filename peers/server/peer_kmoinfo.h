// The node information of the peer: what it answers to GETKMOINFO (299) and GETKMOINFO6 (427),
// and to GETHFSCREATETIME (4) for servers that leave the create time out of that answer.
//
// The answer is an XML element "kmoinfo" with the attributes the client reads; each optional one
// is left out when its text is empty, so tests can play servers that lack it. The handler checks
// the request's "clientinfo" document (root element name, the client's maximum message data size)
// and refuses a request without one with error code 3.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "server_peer.h"

namespace serverpeer {

struct node_info {
    std::string servertime;          // empty: the peer's wall clock in seconds
    bool iscatserver = false;
    bool compressed = false;
    int maxmessage = 477;
    std::string systemcreatetime = "1234567";  // empty: left out (the client asks GETHFSCREATETIME)
    std::string fullserverversion = "4.1.0-5";
    std::string serverversion;
    std::string maxmessagedatasize = "65412";
    std::string maxatomchunksize = "16777215";
    std::string maxcompchunksize = "8388607";
    std::map<std::string, std::string> activityaccessmodes;  // empty: no such element
    uint32_t hfscreatetime_reply = 1234567;                  // GETHFSCREATETIME's word at argument offset 24
};

// The answer text.
std::string kmoinfo_text(const node_info& n);
// True when the data is a "clientinfo" document with a maxmessagedatasize attribute.
bool is_clientinfo(const bytes& data);
// Registers GETKMOINFO, GETKMOINFO6 and GETHFSCREATETIME on the peer.
void serve_node_info(server_peer& peer, const node_info& n);

}  // namespace serverpeer
