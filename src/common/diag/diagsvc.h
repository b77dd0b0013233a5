// Diagnostic services of the debug context.
//
// The message sender: errors, statistics and texts that reach the backup server. The server
// session implements `basedbmsgsender` and installs itself with diagsvc::install_sender; until
// then every send is a no-op. Besides it: the external pause state, the ranking of the largest
// files of a backup, the random test chunks, the selection of traced hash codes, the operation
// timer, the search for the differing range of two buffers and the mapped-file counters.
//
// Any thread may call the send functions and the pause, ranking and counter functions (each has
// its own lock); the trace selection is changed only while one thread runs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "diag/debug.h"
#include "diag/graphable.h"
#include "server/xml_message.h"
#include "strings/ustring.h"

class hashcode;

class basedbmsgsender : public countptr {
public:
    // kind 0: statistics or an error for the server; kind 1: statistics data.
    virtual void send(int kind, const ustring& name, const std::vector<xml_messagep>& messages, int64_t a,
                      int64_t b) = 0;
    // A line to be logged on the server.
    virtual void send_text(int kind, const ustring& text, int flag) = 0;
};
using basedbmsgsenderref = refcounter<basedbmsgsender>;

namespace diagsvc {

// Installs the process's sender (empty: none); returns the one installed before.
basedbmsgsenderref install_sender(basedbmsgsenderref s);
basedbmsgsenderref sender();

// An error of the debug context: the text (at most 4,096 bytes) as the data of an element named
// after the level ("ERROR", "FATAL", "INTERNAL"), sent with kind 0.
void send_error(debug* d, const char* level, const char* fmt, va_list ap);
void send_named(debug* d, const char* name, const char* fmt, ...);
void send_stats(debug* d, const ustring& name, xml_messagep first, xml_messagep second, int64_t value);
void send_stats_data(debug* d, const ustring& name, xml_messagep first, xml_messagep second, int64_t value);
void send_text(debug* d, const char* text);

}  // namespace diagsvc
