// Scripted failures of the simulated host (host.xml's <faults>), so that retry and failure paths
// are data rather than test hooks.
//
// A seam call asks take_fault() with its point name before it acts; a fault that is due makes it
// fail with the fault's Windows error and change nothing. A fault with times="n" fires the first
// n times its point is reached in this host folder, counted in state/faults under the state lock
// so several processes share the count; times="0" (or none) fires every time. The built-in host
// has no faults.
//
// Points so far: "CreateProcess" (every start of a child), "LogonUser" (a logon or a start with a
// logon), "OpenProcess", "TerminateProcess".
//
// Threads: any.
#pragma once

#include <cstdint>

namespace host {

// The Windows error of a fault due at `point` (counted as fired), or 0.
uint32_t take_fault(const char* point);

}  // namespace host
