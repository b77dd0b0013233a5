// qvspawnpipe: a thread that drains one standard stream of a child process.
//
// Given the parent's end of a child's pipe, the thread reads it line by line (lines of at most
// 4,095 bytes; a longer one arrives in pieces) until end of input and appends each line, its
// trailing "\n" / "\r" (at most two) removed and with add_newline one "\n" added, to a growing
// in-memory file. The owner reads `output` only after wait() (or after stop()).
//
// Lifetime: the thread starts in the constructor when there is a descriptor; the destructor waits
// for a started thread to end before anything is freed, and waits for nothing when none was
// started. stop() ends a reader whose pipe stays open (a grandchild may hold the write end): the
// bytes already in the pipe are still collected, then the thread ends.
//
// The reader owns the descriptor and closes it in its destructor. Interrupted reads are retried.
#pragma once

#include <atomic>

#include "diag/threadbase.h"
#include "files/fileref.h"

class qvspawnpipe : public threadbase {
public:
    QV_TAGGED_NEW("qvspawnpipe")

    qvspawnpipe(int32_t descriptor, const ustring& name, bool add_newline);
    ~qvspawnpipe() override;

    void body() override;
    // Waits for the thread to end (at once when none was started).
    void wait() override;
    // Asks the thread to end once the pipe holds no more bytes (it ends at end of input anyway).
    void stop();
    bool started() const { return started_; }

    // The collected text; valid after wait().
    fileref output;

private:
    int32_t descriptor_;
    int stopfd_[2] = {-1, -1};  // self-pipe that stop() writes to
    ustring name_;
    bool add_newline_;
    bool started_ = false;
    bool joined_ = false;
};
