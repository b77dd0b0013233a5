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
class fileref;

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

// ---- external pause (requested from outside, checked by the engine)
struct pause_state {
    double max_seconds = 0;  // 0 = no maximum
    int state = 2;           // 2 paused, 1 resume requested
    bool changed = false;
    double began = 0;        // seconds of the process clock

    void request_resume();
    bool paused() const { return state == 2; }
    bool take_changed();
    double elapsed() const;
    bool timed_out() const { return max_seconds > 0 && elapsed() > max_seconds; }
};
// Creates the pause state (paused now, with a maximum in seconds; 0 = none).
void pause_begin(double max_seconds);
// Under the pause lock: runs fn on the state when there is one; false when there is none.
bool with_pause(void (*fn)(pause_state&, void*), void* user);
bool pause_active();
void pause_end();

// ---- ranking of the largest files of a backup
// Writes the text as a trace line; with keep > 0 and a score above the threshold, ranks it among
// the `keep` best (the lowest drops out and becomes the threshold).
void filelog(debug* d, double score, int keep, const char* fmt, ...);
// A new memory file list holding "<filestats ...>", the ranked texts from the highest score down,
// then "</filestats>".
fileref get_topfiles(debug* d, int maxfiles, int threshold);
// Forgets the ranking and its counters (tests, a new backup).
void reset_topfiles();

// ---- random test chunks
// Up to `limit` chunks of `least`..`largest` bytes (whole 4-byte words) of pseudo-random words,
// with their hash; reuse = 1 repeats the first chunk's size, content and hash. False once the
// limit is reached.
bool randchunk(fileref& out, hashcode& hash, int limit, int least, int largest, int reuse);
void reset_randchunk();

// ---- selection of traced hash codes (changed only while one thread runs)
void trace_sampling(double fraction_per_10000);
void trace_clear();
void trace_add(const hashcode& h);
void trace_remove(const hashcode& h);
bool trace_selected(const hashcode& h);

// ---- operation timer
struct optimer {
    const char* name;
    double threshold;  // report a run at least this long
    int every;         // and every n-th run
    double total = 0;
    int runs = 0;
    int running = 0;
};
void optimer_done(debug* d, optimer& t, double elapsed);
class optimer_scope {
public:
    explicit optimer_scope(optimer& t);
    ~optimer_scope();
    optimer_scope(const optimer_scope&) = delete;
    optimer_scope& operator=(const optimer_scope&) = delete;

private:
    optimer& t_;
    double start_;
};

// ---- the differing range of two buffers (binary search; assumes they differ): 1 with the
// bounds, 0 for size 0, -1 (logged) for a bad size or an inconsistent search.
int memdiffbounds(debug* d, const void* a, const void* b, int size, int& lower, int& upper);

// "%s value = %ld out of range %ld .. %ld" as an error; clears ok.
void range_error(debug* d, const char* name, long value, long upper, bool& ok);

// ---- mapped-file counters
void file_opened(int64_t size);
void file_closed(int64_t size);
void print_file_counters(debug* d);
struct file_counters {
    int curfile, maxfile;
    int64_t curbyte, maxbyte;
};
file_counters get_file_counters();
void reset_file_counters();

}  // namespace diagsvc
