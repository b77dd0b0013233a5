// hypervvss_ctl_sup: the supervisor of the Hyper-V image plug-in in agent mode.
//
// A control supervisor (ctl_sup) whose thread takes the agent's messages off its receive queue
// and answers them: it starts one backup or restore at a time as an assist thread, runs browse
// requests itself, cancels, relays what the running operation's children report through their
// managers (ctl_man), and, when the operation ends, posts the final summary and
// stop_progress_qvtar to the agent, waits the final delay and ends its loop; the application
// then returns its exit code. Whatever it posts on its send queue goes to the agent (the
// call-home connection shares its queues).
//
// Which assist runs an order is one table (the host's Windows release, `proxy`, `federated`) of
// assist classes, each with its factory; the Hyper-V operations register their factories
// (register_assist_factory). An order whose entry has no factory yet is refused: the agent gets
// the error "... is not supported yet by this build" and a final summary with
// EXIT_REJECT_WORKORDER, and the supervisor ends.
//
// Failures end the plug-in instead of leaving it idle: an order that does not parse ends it with
// EXIT_REJECT_WORKORDER; a cancel without an assist ends it with EXIT_CANCELED; an assist exit
// without its work order still posts a final summary (EXIT_MISC). A refused second order that
// asked for an acknowledgement is answered.
//
// Threads: handlers run on the supervisor's thread one message at a time; exit_code() is read by
// the application after the thread has ended (and is atomic for anyone reading it earlier).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "ctl/ctl_sup.h"
#include "framework/hypervvss_assist.h"
#include "framework/progress_accum.h"
#include "server/widtype.h"
#include "flags/pluginid.h"

class ctl_table;
class hypervvss_config_flags;
class hypervvss_ctl_sup;

// The image plug-in's identity: plug-in type 32 ("Hyper-V VSS"), number 3032.
inline constexpr int32_t hyperv_plugin_type = 32;
inline constexpr int32_t hyperv_plugin_number = 3000 + hyperv_plugin_type;

class hypervvss_ctl_supp : public refcounter<hypervvss_ctl_sup> {
public:
    using refcounter<hypervvss_ctl_sup>::refcounter;
    using refcounter<hypervvss_ctl_sup>::operator=;
    hypervvss_ctl_supp() noexcept = default;
};

// ---- the choice of assists ----

enum class assist_kind { snapup, restore, browse };

// A factory of one assist class: the assist (not started), or empty when it cannot be made.
using assist_factory = std::function<hypervvss_assistp(ctl_table*, hypervvss_config_flags*, const ctl_messagep&)>;

struct assist_choice {
    const char* class_name;  // the assist class the entry names
    const char* report;      // the information line of the choice (empty: none)
};

// The class that runs an operation on this host: before Windows 8 (release code below 20) the
// older classes, else proxy, federated or standalone by the flags.
const assist_choice& choose_assist(assist_kind kind, int release, bool proxy, bool federated);
// Registers the factory of a class named in the table (false for a name it does not hold).
bool register_assist_factory(const char* class_name, assist_factory factory);
// The factory of a class; empty while none is registered.
assist_factory assist_factory_of(const char* class_name);
// Forgets every registered factory (tests).
void clear_assist_factories();

// The plug-in's exit code when its operation has ended: `current` is the code so far (a cancel's
// EXIT_CANCELED stays); the counts are the assist's. A federated primary whose sub-work-orders
// (two or more) all failed leaves with EXIT_MISC.
uint32_t operation_exit_code(uint32_t current, bool federated, bool primary, int32_t subworkorders,
                             int32_t cancelled_aborted, int32_t insnapview, uint32_t assist_exitcode);

class hypervvss_ctl_sup : public ctl_sup {
public:
    QV_TAGGED_NEW("hypervvss_ctl_sup")

    // Dequeue time-out of the supervisor.
    static constexpr int32_t dequeue_secs = 60;

    // Makes the supervisor over a new state of its own (its own send and receive queues),
    // registers it and a new listener in the table, and starts both.
    static hypervvss_ctl_supp create_and_start_sup(const pidtype& pid, const widtype& wid,
                                                   hypervvss_config_flags* flags, ctl_table* table);

    hypervvss_ctl_sup(hypervvss_config_flags* flags, ctl_table* table, const ctl_statep& state);
    ~hypervvss_ctl_sup() override;

    void body() override;
    uint32_t exit_code() override { return exitcode_.load(); }

    bool process_browse_contents(ctl_messagep message, ctl_queuep reply) override;
    bool process_status_wrapup_summary(ctl_messagep message, ctl_queuep reply) override;
    bool process_cancel(ctl_messagep message, ctl_queuep reply) override;
    bool process_snapup(ctl_messagep message, ctl_queuep reply) override;
    bool process_restore(ctl_messagep message, ctl_queuep reply) override;
    bool process_validate(ctl_messagep message, ctl_queuep reply) override;
    bool process_workorder_status(ctl_messagep message, ctl_queuep reply) override;
    bool process_ctl_man_exit(ctl_messagep message, ctl_queuep reply) override;
    bool process_ctl_assist_exit(ctl_messagep message, ctl_queuep reply) override;
    bool process_update_fc_status(ctl_messagep message, ctl_queuep reply) override;
    // The agent ends the conversation: answered when it asks for an acknowledgement.
    bool process_shutdown_connection(ctl_messagep message, ctl_queuep reply) override;
    virtual bool hypervvss_browse_list(ctl_messagep request, ctl_messagep answer);

    // The running operation's assist (empty before one started).
    hypervvss_assistp assist() const { return assist_; }
    bool progress_started() const { return progress_started_; }

private:
    // A backup or restore order: parse, choose, make and start the assist, or end the plug-in.
    bool start_operation(assist_kind kind, const ctl_messagep& message, const ctl_queuep& reply);
    // Answers a refused order that asked for an acknowledgement.
    void answer_refusal(const ctl_messagep& message, const ctl_queuep& reply, const ustring& why);
    // The end of the plug-in without an operation: the final summary of the order with the exit
    // code, stop_progress_qvtar, the final delay, the end of the loop.
    void end_without_operation(const ctl_messagep& order, uint32_t exitcode, const ustring& realm);
    // Posts the final summary and stop_progress_qvtar for the order, waits the final delay and
    // terminates the receive queue.
    void finish(const ctl_messagep& order, const ctl_messagep& summary, bool stop_progress);
    void post_stop(const ctl_messagep& order);
    int post_to_agent(const ctl_messagep& message);
    void set_exit(uint32_t code) { exitcode_.store(code); }

    hypervvss_config_flags* flags_;
    ctl_table* ctltable_;
    std::atomic<uint32_t> exitcode_{0};
    bool progress_started_ = false;
    bool ended_ = false;  // the final summary was posted
    hypervvss_assistp assist_;
    plugin_progress_accum progress_;
};
