// Waits of the socket layer: one descriptor, polled, with the deadline on the process clock
// (platform/uclock.h), so tests step the long waits (the 120 s handshake reply, the 30 s pause
// after a bounce, read time-outs) instead of sleeping through them. Never select: descriptors
// above 1023 work.
#pragma once

#include <cstdint>

#include "diag/uexception.h"

namespace sockwait {

constexpr int64_t forever = -1;

// The deadline secs from now on the process clock; forever when secs is 0 or less.
int64_t deadline_after(double secs);
// A connect time-out in milliseconds: seconds x 1000, truncated, and 1 ms for a time-out above 0
// and below 1 ms (never "no limit"); 0 for no time-out.
int64_t connect_timeout_ms(double secs);
// Polls fd for events until one is ready or the deadline passes; interrupted polls are retried.
// The returned events (> 0), 0 at the deadline, -1 on a failed poll (errno set).
int poll_until(int fd, short events, int64_t deadline_ns);

}  // namespace sockwait

// The one exception of the socket layer: a read that waited longer than its time-out.
class tcpsock_timeout : public named_exception {
public:
    tcpsock_timeout() : named_exception(ustring("tcp timeout")) {}
    tcpsock_timeout(const tcpsock_timeout&) = default;
    // The text "tcp timeout".
    ustring message() const override { return name(); }
};
