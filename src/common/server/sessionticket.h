// sessionticket: a grant of one client session's access to one path on one backup server for a
// time window (session, client, server identity, path, privileges, window, overtime).
//
// In this system the ticket's XML form is inert: a ticket made from a text is always empty and its
// image is the empty text; the validity rules are complete and apply to a ticket made by the full
// constructor. The ticket text is a secret and never reaches a log line. Times are 64-bit seconds
// since 1970; "now" is the process clock's wall time. A plain value; one thread at a time.
#pragma once

#include <cstdint>

#include "flags/pluginid.h"
#include "strings/ustring.h"
#include "util/hashcode.h"
#include "util/nodeid.h"

class xml_message;

class sessionticket {
public:
    sessionticket() = default;
    // The permissions text is read as a privilege text (server/privileges.h).
    sessionticket(uint64_t sessionid, const cidset& cids, int64_t serverid, bool overtime, const ustring& path,
                  const ustring& permissions, int64_t valid_start, int64_t valid_end);
    // Always the empty ticket (the XML reader here parses nothing); a trace line says so without
    // the text.
    explicit sessionticket(const ustring& text);

    // Reads nothing: false with "missing attribute 'id'".
    bool readattributes(xml_message& element, ustring& reason);
    // The XML text of the ticket: the empty text here.
    ustring image() const;
    // valid_end later than now, or overtime.
    bool iscurrent() const;
    // Whether the ticket may be used with the server now; else false and the reason.
    bool isvalid(const tkmoid& server, ustring& reason) const;

    uint64_t sessionid() const { return sessionid_; }
    const cidset& cids() const { return cids_; }
    int64_t serverid() const { return serverid_; }
    bool overtime() const { return overtime_; }
    const ustring& path() const { return path_; }
    uint32_t permissions() const { return permissions_; }
    int64_t valid_start() const { return valid_start_; }
    int64_t valid_end() const { return valid_end_; }

    // A path text with no control byte, none of " !\"#$%&'()*+,:;<=>?@[\\]^`{|}~" and DEL, plain
    // ASCII or well-formed UTF-8.
    static bool validpath(const ustring& path);
    // "true", "1" or "yes" without regard to case.
    static bool istrue(const ustring& text);
    // Seconds since 1970, 64-bit, from the process clock.
    static int64_t now();

private:
    uint64_t sessionid_ = 0;
    cidset cids_;
    int64_t serverid_ = 0;
    bool overtime_ = false;
    ustring path_;
    uint32_t permissions_ = 0;
    int64_t valid_start_ = 0;
    int64_t valid_end_ = 0;
};

// SHA-1 of the text's bytes followed by the 20 bytes of the hash code.
hashcode hash_name_and_hashcode(const ustring& text, const hashcode& h);
