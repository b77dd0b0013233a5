// What the connection manager's sources share: pauses on the process clock that end as soon as
// the run stage leaves running, and its user-channel messages.
#pragma once

#include <cstdint>

#include "diag/debug.h"

namespace kmosupport {

// Waits ns nanoseconds of the process clock; false (at once) when the run stage is or becomes
// past running.
bool while_running(int64_t ns);
// True while the run stage is running.
bool running();

// User-channel messages (nothing without a channel): information from detail level `level` on,
// warnings, errors and fatal messages.
void info(int level, const char* fmt, ...);
void warning(const char* fmt, ...);
void error(const char* fmt, ...);
void fatal(const char* fmt, ...);
bool haschannel();

}  // namespace kmosupport
