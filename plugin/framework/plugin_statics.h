// The process-wide objects of the plug-in framework.
//
// - the run-stage lock: the one lock of the staged termination (uapp_staged's run stage);
// - the extra DNS names that the host-name record of the management-server client lists: no
//   list unless a program installs one.
// They exist from the first use (before the application object) to the end of the process.
#pragma once

#include "platform/winsync.h"
#include "strings/stringlist.h"

// The lock of the staged termination, initialised on first use; never deleted (threads of the
// termination may outlive static destruction).
CRITICAL_SECTION* runstage_lock();

// The extra DNS names, or null (which reads as an empty list).
extern stringlist* extra_dns_names;
