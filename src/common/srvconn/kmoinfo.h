// The node information exchange's documents: the "clientinfo" request document by which the
// client describes itself and its size limits, the reading of a node's answer into the values
// the connection manager keeps, and the check of the server's activity access modes.
//
// The answer is outside input: every number is checked before it is kept; a maximum message data
// size above what the client offered (2147483647) is refused with the sizes, so the process limit
// never takes a value whose whole-message size would wrap.
//
// Plain functions and values; the thread that connects uses them.
#pragma once

#include <cstdint>
#include <functional>

#include "net/ipaddr.h"
#include "server/xml_message.h"
#include "strings/ustring.h"
#include "util/versionnum.h"

// What the client offers in its request.
constexpr uint32_t client_maxmessagedatasize = 0x7FFFFFFF;
constexpr uint32_t client_maxatomchunksize = 0xFFFFFF;
constexpr uint32_t client_maxcompchunksize = 0x7FFFFF;

// The request document: <clientinfo clientname clientversion fullclientversion
// maxmessagedatasize maxatomchunksize maxcompchunksize/>, "\n" line ends.
ustring clientinfo_document(const ustring& programname, const ustring& productversion);

// The values a node's answer gives.
struct kmoinfo {
    bool iscatserver = false;
    bool compressed = false;
    int32_t maxmessage = 0;
    int64_t hfscreatetime = -1;  // -1 while not known
    versionnum serverversion;
    uint32_t maxmessagedatasize = 0;
    uint32_t maxatomchunksize = 0;
    uint32_t maxcompchunksize = 0;
    ustring text;  // the whole answer
};

enum class kmoinfo_result {
    ok,             // every value read and checked
    needcreatetime, // usable so far; no systemcreatetime: ask GETHFSCREATETIME
    baddata,        // not XML
    missing,        // a required attribute is missing
    badversion,     // a version text that names no version
    unsupported,    // a version below 4.0.0-1
    badsizes,       // no create time, or a size absent, 0 or above what the client offered
};

// Reads the answer text into info (values of earlier answers stay where this one has none),
// given the client's clock in seconds. Writes the user-channel information messages and the
// trace lines of each outcome.
kmoinfo_result read_kmoinfo(const ustring& text, double clienttime, kmoinfo& info);

// False when the answer's "activityaccessmodes" element shows the server read-only for backups
// (diskbeat, garbagecollect or diskfull without "h" in the third mask); true without it.
bool checkserveractivities(xml_message& answer);

class tcpsock;
class message;

// How the exchange sends a request and waits for its reply (receive time-out in seconds): false
// when the send failed; tcpsock::timeout passes through.
using kmocall = std::function<bool(const message& request, message& reply, double recvtimeout)>;
// Plain send and receive on a socket, no resends.
kmocall plain_call(tcpsock& s);

// The exchange on an open node socket: GETKMOINFO (299, the key address's IPv4 form at argument
// offsets 20 and 24) for an IPv4-mapped key address, else GETKMOINFO6 (427, the address at
// argument offset 0 and its port at 16), with the clientinfo document as data; the answer is
// awaited for 4 x conntimeout seconds on the process clock. An answer without systemcreatetime
// is completed by GETHFSCREATETIME while the create time is unknown. On success the process-wide
// maximum message data size takes the server's value. True when the node is usable.
bool getkmoinfo(tcpsock& s, const ipaddr& keyaddr, double conntimeout, const ustring& programname,
                const ustring& productversion, kmoinfo& info);
bool getkmoinfo(const kmocall& call, const ipaddr& keyaddr, double conntimeout, const ustring& programname,
                const ustring& productversion, kmoinfo& info);
// GETHFSCREATETIME (no time-out) while info's create time is unknown; true when it is above 0.
bool setcreatetime(const kmocall& call, kmoinfo& info);
