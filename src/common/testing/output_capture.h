// Test helper: a user-message channel of its own, installed as the current one for the life of
// the object, with every class at the given level and no console; keeps each written message.
#pragma once

#include <string>
#include <vector>

#include "logs/output.h"

class output_capture {
public:
    struct line {
        int cls;
        int level;
        std::string text;
    };

    explicit output_capture(int level = 9) : out_("test", false) {
        out_.set_console(false);
        for (int c = 0; c < output::classes; ++c) out_.set_level(c, level);
        out_.set_callback(&output_capture::sink, this);
        prev_ = output::set_current(&out_);
    }
    ~output_capture() { output::set_current(prev_); }
    output_capture(const output_capture&) = delete;
    output_capture& operator=(const output_capture&) = delete;

    output& channel() { return out_; }
    const std::vector<line>& lines() const { return lines_; }
    // The texts of one class, in order.
    std::vector<std::string> texts(int cls) const {
        std::vector<std::string> t;
        for (const line& l : lines_)
            if (l.cls == cls) t.push_back(l.text);
        return t;
    }
    // Messages of the class whose text contains the fragment.
    int count(int cls, const std::string& fragment) const {
        int n = 0;
        for (const line& l : lines_) n += l.cls == cls && l.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() { lines_.clear(); }

private:
    static void sink(void* user, int cls, int level, bool, const char* text) {
        static_cast<output_capture*>(user)->lines_.push_back({cls, level, text});
    }

    std::vector<line> lines_;
    output out_;
    output* prev_ = nullptr;
};
