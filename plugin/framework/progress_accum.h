// plugin_progress_accum: the combined progress of the engine children of one operation.
//
// Each child (a sub-work-order) reports its progress in workorder_status messages; the
// accumulator keeps the latest record of each, adds them up and gives the one combined progress
// (a "sessionprogress" element, a sessionprogress message, a workorder_status message for the
// agent). Entries are replaced, never removed. A member of the supervisor, used on its thread;
// the table of records has its own lock all the same.
#pragma once

#include <cstdint>

#include "ctl/ctl_message.h"
#include "ctl/workorder.h"
#include "flags/progress.h"
#include "server/widtype.h"
#include "strings/datetime.h"
#include "strings/tassoc.h"

class plugin_progress_accum {
public:
    // The latest progress of one sub-work-order.
    struct subwid_info {
        sessionprogress progress;
    };

    plugin_progress_accum();

    // Keeps the progress embedded in a child's workorder_status message (other types are ignored).
    void store_workorder_status(const ctl_messagep& message);
    // Keeps a "sessionprogress" element under the work-order id; an id that is empty or "0" is
    // logged and not stored.
    void store_progressinfo(const widtype& wid, const xml_messagep& progress);
    // The combined element and its processed bytes; out stays empty (and processed untouched)
    // while nothing has been stored.
    void progress_xml(xml_messagep& out, double& processed);
    // The combined progress as a sessionprogress message; empty before the first element, and
    // without progress before the first status message.
    void progress_ctl(ctl_messagep& out);
    // The workorder_status message for the agent about the work order.
    void workorder_status_progress(const workorder& order, ctl_messagep& out);

    double bytes() const { return bytes_; }
    static double processed_bytes(const sessionprogress& p) { return p.processed_bytes; }
    int32_t subwids() const { return static_cast<int32_t>(by_wid_.count.load()); }

private:
    datetime start_;
    tassoc<widtype, subwid_info> by_wid_;
    ctl_messagep last_progress_;
    int32_t time_ = 0;
    double bytes_ = 0;
    ustring filename_;
};
