#include "peer_clock.h"

#include <chrono>

namespace agentpeer {

int64_t real_clock::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

clock& default_clock() {
    static real_clock c;
    return c;
}

}  // namespace agentpeer
