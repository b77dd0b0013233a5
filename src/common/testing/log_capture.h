// Test helper: installs a debug context of its own for the life of the object and keeps every
// line it writes (no console echo), then puts the previous context back.
#pragma once

#include <string>
#include <vector>

#include "diag/debug.h"

class log_capture {
public:
    log_capture() : lines_(), d_("test", false, false, true) {
        d_.no_console_echo = true;
        d_.set_line_callback(&log_capture::sink, this);
        old_ = debug::set_current(&d_);
    }
    ~log_capture() { debug::set_current(old_); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // Number of lines that contain the text.
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() { lines_.clear(); }

private:
    static void sink(void* user, unsigned, const char* text, size_t len) {
        static_cast<log_capture*>(user)->lines_.emplace_back(text, len);
    }

    // The lines outlive the context: its destruction may still write a line.
    std::vector<std::string> lines_;
    debug d_;
    debug* old_;
};
