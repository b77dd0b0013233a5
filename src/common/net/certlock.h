// certlock: the lock that serialises access to the certificate files between threads and processes.
//
// Scope-bound: an operation on the certificate files makes one on the stack and works while it
// lives. The exclusion is an flock on the folder ".tmp" of the certificate directory (0700), held
// by an open descriptor of this instance, so it ends with the process that held it. The marker
// folder ".tmp\.certlock" exists while a holder holds the lock; one left by a process that died
// is found with the flock free and removed.
//
// While another holder has the lock the constructor polls once a second on the process clock, and
// stops when the run stage is cancelled; the caller reads held(). Not re-entrant.
#pragma once

#include "strings/ustring.h"

class certlock {
public:
    certlock();
    ~certlock();
    certlock(const certlock&) = delete;
    certlock& operator=(const certlock&) = delete;

    bool held() const { return held_; }

    // Makes sure the ".tmp" folder of the directory exists (mode 0700).
    static bool create_certlock_dir(const ustring& dir);

private:
    ustring path_;   // the marker folder
    int fd_ = -1;    // the descriptor that holds the flock
    bool held_ = false;
};
