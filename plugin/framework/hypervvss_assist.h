// hypervvss_assist: the base of the Hyper-V operation workers (backup, restore, browse), as far
// as the supervisor reads it. The operations derive from it and fill these fields while they
// run; the supervisor reads them when the assist has posted ctl_assist_exit.
//
// Threads: a backup or restore assist runs on its own thread and writes the counts; the
// supervisor reads them on its thread after ctl_assist_exit (the queue orders the two), or
// through the atomic marks at any time. Held by handles (hypervvss_assistp).
#pragma once

#include <atomic>
#include <cstdint>

#include "ctl/ctl_message.h"
#include "diag/threadbase.h"
#include "framework/summary_accum.h"
#include "strings/ustring.h"

class ctl_table;
class hypervvss_config_flags;

class hypervvss_assist : public threadbase {
public:
    QV_TAGGED_NEW("hypervvss_assist")

    hypervvss_assist(ctl_table* table, hypervvss_config_flags* flags, const ctl_messagep& order)
        : threadbase(ustring("hypervvss_assist")), workorder(order), table(table), flags(flags) {}
    ~hypervvss_assist() override { threadbase::wait(); }

    // Marks the assist terminated; an operation also cancels its federated peers and starts the
    // process's termination with its exit code.
    virtual void terminate() { terminated = true; }
    // The backup's creation time, from the first status of its engine child.
    virtual void set_snapupcreatetime(const ctl_messagep& status) {}
    // A browse assist fills the answer on the caller's thread; false when it could not.
    virtual bool browse(const ctl_messagep& answer) { return false; }

    // ---- read by the supervisor once the assist has ended ----
    int32_t n_subworkorders = 0;        // sub-work-orders (remote clients) of a federated run
    int32_t n_cancelled_aborted = 0;    // sub-work-orders or VMs cancelled, aborted or failed
    int32_t n_insnapview = 0;           // VMs placed in the backup's snapview
    uint32_t assist_exitcode = 0;       // the exit code the assist set for itself
    std::atomic<bool> aborted{false};   // the assist gave its operation up
    std::atomic<bool> terminated{false};
    ctl_messagep workorder;             // the order that started the assist
    uint64_t sessionid = 0;             // the snapview's session id
    plugin_summary_accum summaries;     // the children's wrap-up summaries (locked)

protected:
    ctl_table* table;
    hypervvss_config_flags* flags;
};

class hypervvss_assistp : public refcounter<hypervvss_assist> {
public:
    using refcounter<hypervvss_assist>::refcounter;
    using refcounter<hypervvss_assist>::operator=;
    hypervvss_assistp() noexcept = default;
};
