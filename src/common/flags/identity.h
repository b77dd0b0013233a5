// The client's identity file "cid.bin" and session-ticket files.
//
// "cid.bin" (in the var directory) holds the server address, the client identifier (hexadecimal)
// and the server identifier (hexadecimal, may be empty); an older form holds only the client
// identifier. A session-ticket file holds the ticket (a "session-ticket" or
// "secure_st_connection" XML text) on its first line and the ticket's 40-character hash on its
// second. Both are text files with CR LF line ends, written with mode 0600 (the ticket and hash
// are secrets: no message or trace ever shows them).
//
// Paths are in Windows form (host/winpath.h). Every function reports through the
// user-message channel, answers false on failure and never throws. The client flag table's
// members of the same names call these with its own fields.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

namespace client_identity {

// Writes dir\cid.bin.
bool write_cid(const ustring& server, const ustring& clientid, const ustring& dir,
               const ustring& serverid);
// Reads vardir\cid.bin into server (only when server is empty), clientid and serverid. The
// fields are filled before they are checked: after a "Corrupted local CID" result they hold the
// file's values.
bool read_cid(const ustring& vardir, ustring& server, ustring& clientid, ustring& serverid);
// Writes a session-ticket file.
bool write_ticket(const ustring& path, const ustring& ticket, const ustring& hash);
// Takes the ticket from source: the ticket text itself, "@" and the ticket in Base64, or the path
// of a session-ticket file (which also gives the hash). Unless keep is set, session_id becomes
// the ticket's session identifier. A hash must have 40 characters.
bool read_ticket(const ustring& source, ustring& ticket, ustring& hash, uint64_t& session_id,
                 bool keep);

// Reads a secure session ticket: false when it is not valid; otherwise session_id receives its
// session identifier (left alone when the ticket does not say). Installed by the server layer;
// until then every secure ticket is refused.
using secure_ticket_parser = bool (*)(const ustring& ticket, uint64_t& session_id);
inline secure_ticket_parser secure_ticket = nullptr;

}  // namespace client_identity
