// syslogentry: one line of the client's log packaged for the backup server's log (the data of a
// SYSLOG request): the text, this computer's name, the local time and the program's version record.
//
// The text keeps printable ASCII (0x20-0x7E) as it is and writes every other byte as '%' and two
// upper-case hexadecimal digits, so the entry is one line of plain text whatever the log held.
// XML form: <syslogentry logmsg=".." loghost=".." logtime=".."> with the version record's "build"
// element inside. Stream form (what load reads): msg, host and time as stream strings (decimal
// length, one separator, the bytes), then the version record's eleven.
//
// A plain value; making one reads the process clock and the time zone under one process-wide lock.
#pragma once

#include "files/fileref.h"
#include "server/versioninfo.h"
#include "strings/ustring.h"

class syslogentry {
public:
    syslogentry() = default;
    // The entry of a log text, now, on this computer, with the application's version record (an
    // empty record when no application runs).
    explicit syslogentry(const ustring& logtext);

    const ustring& msg() const { return msg_; }
    const ustring& host() const { return host_; }
    const ustring& time() const { return time_; }
    const versioninfo& build() const { return build_; }

    // "msg=[..] host=[..] time=[..] build=[..]" with the version record's one-line text.
    ustring tostring() const;
    // f becomes a new memory file holding the XML form (elements separated by line feeds).
    void store(fileref& f) const;
    // Reads the stream form from the whole file and replaces all four fields; a text beginning
    // with '<' (the XML form) leaves the entry as it was, and so does a stream that ends early or
    // holds a bad length. False when the entry was not replaced.
    bool load(const fileref& f);

    // The text with every byte outside 0x20-0x7E as "%XX".
    static ustring escape(const ustring& text);
    // The local time at the process clock's wall time t (seconds): asctime's layout without the
    // line end, a blank, and the zone's daylight-saving name when it has one, else its standard name.
    static ustring localtime_text(int64_t t);
    // This computer's name as the server's log shows it (lower case; netsys::currhostname).
    static ustring hostname();

private:
    ustring msg_, host_, time_;
    versioninfo build_;
};
