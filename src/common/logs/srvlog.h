// servlogfile: the append-only server log file, an extra sink of the debug context.
//
// Besides writing lines it keeps one continuous byte position over the current file and its
// numbered predecessors (name.001 is the newest, name.002 older ...), so a position recorded
// earlier can later be turned back into the file and the line found there (locate). A rotating
// file that would pass its size limit renumbers the older files (those at or beyond the file limit
// are deleted), moves the current file to name.001 and starts a new one. A plain file never
// rotates.
//
// Only files named exactly name.<digits> take part in rotation; any other file of the folder is
// left alone.
//
// Threads: the debug context calls it under its output lock; the two limits may be changed from
// any thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "strings/ustring.h"

class servlogfile : public debug::sink {
public:
    QV_TAGGED_NEW("servlogfile")

    static constexpr int rotating_size = 26214400;  // 0x1900000
    static constexpr int rotating_files = 1000;

    // rotating: size limit 26,214,400 bytes, 1,000 files, history loaded from the numbered files;
    // plain: size limit 0, one file, no history. A file that cannot be opened is logged; later
    // writes are dropped until a swap opens it.
    servlogfile(const ustring& path, bool rotating);
    ~servlogfile() override;
    servlogfile(const servlogfile&) = delete;
    servlogfile& operator=(const servlogfile&) = delete;

    // One line (a newline added when missing), rotating first when it would pass the size limit.
    void write(const char* fmt, ...);
    // The debug context's lines arrive here (the same as write).
    void write_text(const char* text, size_t len) override;
    // A finished text as a line, without the rotation test.
    void write_plain(const ustring& text);
    void flush() override;

    // The absolute position of the next byte written.
    uint64_t position() const { return history_total_ + cursize_; }
    // The line that starts at an absolute position recorded earlier: its text and the position
    // after it. Without a line there, next = a and the text is empty (or, past the end of a
    // numbered file, next = the start of the following file).
    void locate(uint64_t a, uint64_t& next, ustring& text);
    // Opens the file when closed; rotates it when open and the size limit is not 0.
    bool swap();

    // The file that holds absolute position a: its suffix ("" = current, ".001" ...), the offset
    // in it and its size.
    void finderror(uint64_t a, ustring& suffix, uint64_t& offset, uint64_t& size) const;

    void set_size_limit(int bytes) { size_limit_ = bytes; }
    void set_file_limit(int files) { file_limit_ = files; }
    void set_rotate(bool on) { rotation_ = on; }
    const ustring& path() const { return path_; }
    size_t history_files() const { return history_.size(); }

private:
    bool open();
    void rotate();
    void push_history();
    void put(const char* text, size_t len);

    ustring path_;
    std::atomic<int> size_limit_;
    std::atomic<int> file_limit_;
    FILE* stream_ = nullptr;
    uint32_t cursize_ = 0;
    std::deque<uint32_t> history_;  // sizes of the numbered files, newest (name.001) first
    bool keep_history_;
    uint64_t history_total_ = 0;
    std::atomic<bool> rotation_{true};
};

// debug::set_servlogfile(d, path) (declared in diag/debug.h) attaches a new rotating server log
// file in place of the one attached before; false for a refused name.
namespace debuglog {
// The rotate switch of the attached server log file (debug::set_rotate passes it on).
void set_server_rotate(bool on);
}  // namespace debuglog
