// The keyed tables of the plug-in framework: each starts empty with 32 buckets and a lock of its
// own, so any thread may use it.
#pragma once

#include "ctl/ctl_message.h"
#include "server/widtype.h"
#include "server/xml_message.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

// Wrap-up summaries by work-order id (the summary accumulation).
using summary_table = tassoc<widtype, ctl_messagep>;
// Elements by name (the summary accumulation's split of a summary).
using element_table = tassoc<ustring, xml_messagep>;
