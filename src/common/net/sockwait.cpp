#include "net/sockwait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "platform/uclock.h"

namespace sockwait {

int64_t deadline_after(double secs) {
    if (!(secs > 0)) return forever;
    return uclock::now() + static_cast<int64_t>(secs * static_cast<double>(uclock::ns_per_sec));
}

int64_t connect_timeout_ms(double secs) {
    if (!(secs > 0)) return 0;
    int64_t ms = static_cast<int64_t>(secs * 1000.0);
    return ms < 1 ? 1 : ms;
}

int poll_until(int fd, short events, int64_t deadline_ns) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    for (;;) {
        p.revents = 0;
        int rc;
        if (deadline_ns < 0) {
            rc = ::ppoll(&p, 1, nullptr, nullptr);
        } else {
            // 0 once the deadline has passed: one last look without blocking.
            const int64_t slice = uclock::outside_wait_slice(deadline_ns);
            timespec ts{static_cast<time_t>(slice / uclock::ns_per_sec), static_cast<long>(slice % uclock::ns_per_sec)};
            rc = ::ppoll(&p, 1, &ts, nullptr);
            if (rc == 0 && slice > 0) continue;
        }
        if (rc > 0) return p.revents != 0 ? p.revents : events;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace sockwait
