#include "framework/hypervvss_ctl_sup.h"

#include <mutex>
#include <string>
#include <vector>

#include "ctl/ctl_listen.h"
#include "ctl/ctl_table.h"
#include "ctl/workorder.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "framework/ctl_man.h"
#include "framework/plugin_flags.h"
#include "logs/output.h"
#include "platform/winosver.h"
#include "strings/datetime.h"
#include "util/exitcodes.h"

namespace {

// ---- the assist table: one row per (kind, host); the factories are registered by name ----

struct assist_row {
    assist_kind kind;
    int host;  // 0 before Windows 8; 1 proxy; 2 federated; 3 standalone
    assist_choice choice;
};

constexpr assist_row assist_rows[] = {
    {assist_kind::snapup, 0, {"hypervvss_snapup_assist", ""}},
    {assist_kind::snapup, 1, {"hypervvss_proxy_snapup_assist", "Running on Windows 8 or newer OS. Using proxy snapup assist class object"}},
    {assist_kind::snapup, 2, {"hypervvss_federated_snapup_assist", "Running on Windows 8 or newer OS. Using federated snapup assist class object"}},
    {assist_kind::snapup, 3, {"hypervvss_standalone_snapup_assist", "Running on Windows 8 or newer OS. Using standalone snapup assist class object"}},
    {assist_kind::restore, 0, {"hypervvss_restore_assist", ""}},
    {assist_kind::restore, 1, {"hypervvss_proxy_restore_assist", "Running on Windows 8 or newer OS. Using proxy restore assist class object"}},
    {assist_kind::restore, 2, {"hypervvss_federated_restore_assist", "Running on Windows 8 or newer OS. Using federated restore assist class object"}},
    {assist_kind::restore, 3, {"hypervvss_standalone_restore_assist", "Running on Windows 8 or newer OS. Using standalone restore assist class object"}},
    {assist_kind::browse, 0, {"hypervvss_browse_list", "Running on Windows 7 or earlier OS. Using standard browse"}},
    {assist_kind::browse, 1, {"hypervvss_proxy_browse_assist", "Using proxy browse assist class"}},
    {assist_kind::browse, 2, {"hypervvss_federated_browse_assist", "Using Federated browse assist class"}},
    {assist_kind::browse, 3, {"hypervvss_standalone_browse_assist", "Using standalone browse assist class"}},
};

struct factory_entry {
    std::string name;
    assist_factory factory;
};

std::mutex& factory_lock() {
    static std::mutex m;
    return m;
}
std::vector<factory_entry>& factories() {
    static std::vector<factory_entry> v;
    return v;
}

// The kind's wording in the refusal ("Hyper-V backup ... is not supported yet by this build").
const char* kind_text(assist_kind k) {
    switch (k) {
        case assist_kind::snapup: return "backup";
        case assist_kind::restore: return "restore";
        case assist_kind::browse: return "browse";
    }
    return "operation";
}

bool is_enqueued(int r) { return r == ctl_queue::enqueued_ret; }

// A "SUMMARY" element for a final summary of the plug-in's own: an "errorsummary" child with one
// error and the exit code.
xml_messagep own_summary(uint32_t exitcode) {
    xml_messagep summary(new xml_message(ustring("SUMMARY")));
    xml_messagep errors(new xml_message(ustring("errorsummary")));
    errors->set(ustring("errors"), ustring("1"));
    errors->set(ustring("warnings"), ustring("0"));
    errors->set(ustring("fatals"), ustring("0"));
    errors->set(ustring("exitcode"), ustring::format("%u", exitcode));
    summary->children.push_back(errors);
    return summary;
}

}  // namespace

const assist_choice& choose_assist(assist_kind kind, int release, bool proxy, bool federated) {
    const int host = release < 20 ? 0 : proxy ? 1 : federated ? 2 : 3;
    for (const assist_row& r : assist_rows)
        if (r.kind == kind && r.host == host) return r.choice;
    return assist_rows[0].choice;  // every (kind, host) has a row
}

bool register_assist_factory(const char* class_name, assist_factory factory) {
    bool named = false;
    for (const assist_row& r : assist_rows) named = named || std::string(r.choice.class_name) == class_name;
    if (!named) return false;
    std::lock_guard<std::mutex> g(factory_lock());
    for (factory_entry& e : factories())
        if (e.name == class_name) {
            e.factory = std::move(factory);
            return true;
        }
    factories().push_back({class_name, std::move(factory)});
    return true;
}

assist_factory assist_factory_of(const char* class_name) {
    std::lock_guard<std::mutex> g(factory_lock());
    for (const factory_entry& e : factories())
        if (e.name == class_name) return e.factory;
    return assist_factory();
}

void clear_assist_factories() {
    std::lock_guard<std::mutex> g(factory_lock());
    factories().clear();
}

// ---- the supervisor ----

hypervvss_ctl_supp hypervvss_ctl_sup::create_and_start_sup(const pidtype& pid, const widtype& wid,
                                                           hypervvss_config_flags* flags, ctl_table* table) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::create_and_start_sup", __LINE__, "");
    ctl_statep state(new ctl_state(cidset(), pid, wid, ustring()));
    hypervvss_ctl_supp sup(new hypervvss_ctl_sup(flags, table, state));
    table->set_sup(ctl_supp(sup.get()));
    ctl_listenp listen(new ctl_listen(table));
    table->set_listen(listen);
    sup->start();
    listen->start();
    ctl_trace("<=== %s %d %s", "hypervvss_ctl_sup::create_and_start_sup", __LINE__, "");
    return sup;
}

hypervvss_ctl_sup::hypervvss_ctl_sup(hypervvss_config_flags* flags, ctl_table* table, const ctl_statep& state)
    : ctl_sup(nullptr, table, state), flags_(flags), ctltable_(table) {
    dequeue_timeout = dequeue_secs;
    setname(ustring("hypervvss_ctl_sup"));
    ctl_trace("hypervvss_ctl_sup::hypervvss_ctl_sup");
}

hypervvss_ctl_sup::~hypervvss_ctl_sup() {
    ctl_trace("hypervvss_ctl_sup::~hypervvss_ctl_sup");
    terminate();
    assist_.release();
}

void hypervvss_ctl_sup::body() {
    ctl_trace("hypervvss_ctl_sup::body started");
    dequeue_loop();
    // A loop ended from outside (the agent's connection lost, a termination) before any final
    // summary leaves with the code the termination recorded, never as a success.
    if (!ended_ && exitcode_.load() == 0 && RunStage::exit_code() != 0) set_exit(RunStage::exit_code());
    ctl_trace("hypervvss_ctl_sup::body exiting");
}

int hypervvss_ctl_sup::post_to_agent(const ctl_messagep& message) { return enq_send(message, ctl_queuep()); }

// ---- orders ----

bool hypervvss_ctl_sup::process_snapup(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_snapup", __LINE__, "");
    return start_operation(assist_kind::snapup, message, reply);
}

bool hypervvss_ctl_sup::process_restore(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_restore", __LINE__, "");
    return start_operation(assist_kind::restore, message, reply);
}

bool hypervvss_ctl_sup::process_validate(ctl_messagep message, ctl_queuep reply) {
    user_message(output::INFO, "hypervvss_ctl_sup::process_validate is not implemented.");
    return true;
}

bool hypervvss_ctl_sup::start_operation(assist_kind kind, const ctl_messagep& message, const ctl_queuep& reply) {
    const bool backup = kind == assist_kind::snapup;
    if (!message) return false;
    if (assist_ || ended_) {
        ctl_trace(backup ? "hypervvss_ctl_sup::process_snapup Already working on something!"
                         : "hypervvss_ctl_sup::process_restore Already working on something!");
        answer_refusal(message, reply, ustring("Already working on something"));
        return false;
    }
    const int release = win_os_version_info::instance().release();
    if (release >= 20) {
        workorder order(message);
        stringlist targets;
        const bool parsed = order.get_list(workorder::targetlist, targets) && !order.failed &&
                            message->has_element() && message->element->valid;
        if (!parsed) {
            user_message(output::ERROR, backup ? "Failed to parse the workorder before creating backup class object"
                                               : "Failed to parse the workorder before creating restore class object");
            // An order that cannot be run ends the plug-in; it never idles for another one.
            end_without_operation(message, EXIT_REJECT_WORKORDER, ustring("workorder"));
            return false;
        }
    }
    const bool proxy = flags_ != nullptr && flags_->proxy;
    const bool federated = flags_ != nullptr && flags_->federated;
    const assist_choice& choice = choose_assist(kind, release, proxy, federated);
    if (choice.report[0] != '\0') user_message(output::INFO, "%s", choice.report);
    assist_factory factory = assist_factory_of(choice.class_name);
    hypervvss_assistp assist = factory ? factory(ctltable_, flags_, message) : hypervvss_assistp();
    if (!assist) {
        user_message(output::ERROR, "Hyper-V %s (%s) is not supported yet by this build", kind_text(kind),
                     choice.class_name);
        end_without_operation(message, EXIT_REJECT_WORKORDER, ustring::format("Plugin %s", pidtype(hyperv_plugin_number).kind_name().c_str()));
        return true;
    }
    if (backup && federated && flags_ != nullptr && flags_->operation.equal_nocase(ustring("backup"))) {
        workorder order(message);
        order.removeflag(ustring("federated"));
        user_message(output::INFO,
                     "This backup operation starts from the command line interface.  The '-federated' flag is removed "
                     "from the workorder since it is no longer needed.");
    }
    assist_ = assist;
    ctl_trace(backup ? "hypervvss_ctl_sup::process_snapup Starting hypervvss_snapup_assist"
                     : "hypervvss_ctl_sup::process_restore Starting hypervvss_restore_assist");
    assist_->start();
    return true;
}

void hypervvss_ctl_sup::answer_refusal(const ctl_messagep& message, const ctl_queuep& reply, const ustring& why) {
    if (!message || !message->getack()) return;
    ctl_messagep answer(new ctl_message(message));
    answer->set_ack(false);
    answer->set_error(message->get_cids(), message->get_pid(), message->getwid(), 16, why);
    if (reply)
        reply->enqueue(answer, ctl_queuep());
    else
        post_to_agent(answer);
}

void hypervvss_ctl_sup::end_without_operation(const ctl_messagep& order, uint32_t exitcode, const ustring& realm) {
    set_exit(exitcode);
    const datetime now = datetime::now();
    ctl_messagep summary(new ctl_message(ctl_message::type(ctl_message::type::status_wrapup_summary)));
    const pidtype pid = order ? order->get_pid() : statep->getpid();
    const widtype wid = order ? order->getwid() : statep->getwid();
    const cidset cids = order ? order->get_cids() : cidset();
    summary->set_res_status_wrapup_summary(ctl_message::make_key(pid, wid, cids), cids, pid, wid, now, now, realm,
                                           exitcode, own_summary(exitcode));
    // The agent is told to stop showing progress for the refused order too.
    finish(order, summary, true);
}

void hypervvss_ctl_sup::finish(const ctl_messagep& order, const ctl_messagep& summary, bool stop_progress) {
    ended_ = true;
    const int r = post_to_agent(summary);
    ctl_trace("hypervvss_ctl_sup::process_ctl_assist_exit - posted final summary %s", ctl_queue::result_name(r));
    if (stop_progress) post_stop(order);
    // The connection delivers the final messages meanwhile; a cancel cuts the wait short.
    const int32_t delay = flags_ != nullptr ? flags_->afterfinalwrapupdelaysecs : 5;
    RunStage::wait_cancel(delay > 0 ? static_cast<unsigned>(delay) * 1000u : 0u);
    ctl_queuep q = get_recv_queue();
    if (q)
        q->terminate(false);
    else
        ctl_trace("hypervvss_ctl_sup::process_assist_exit null ctl_sup recv queue!");
}

void hypervvss_ctl_sup::post_stop(const ctl_messagep& order) {
    ctl_messagep stop(new ctl_message(ctl_message::type(ctl_message::type::stop_progress_qvtar)));
    stop->set_arg_stop_progress_qvtar(order ? order->get_pid() : statep->getpid(),
                                      order ? order->getwid() : statep->getwid());
    const int s = post_to_agent(stop);
    ctl_trace("hypervvss_ctl_sup::process_ctl_assist_exit posted stop_progress_qvtar %s", ctl_queue::result_name(s));
}

// ---- browse ----

bool hypervvss_ctl_sup::process_browse_contents(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_browse_contents", __LINE__, "");
    if (!message) return false;
    ctl_trace("hypervvss_ctl_sup::process_browse_contents %s", message->image_masked().c_str());
    pidtype pid;
    ustring path;
    message->get_arg_browse_contents(pid, path);
    ctl_messagep answer(new ctl_message(message));
    answer->set_ack(false);
    if (pid.number() % 1000 != hyperv_plugin_type) {
        user_message(output::ERROR, "Plugin mismatch %d versus %d", static_cast<int>(pid.number() % 1000), hyperv_plugin_type);
        return reply && is_enqueued(reply->enqueue(answer, ctl_queuep()));
    }
    const bool proxy = flags_ != nullptr && flags_->proxy;
    const bool federated = flags_ != nullptr && flags_->federated;
    bool ok = false;
    if (proxy && federated) {
        user_message(output::ERROR,
                     "This is not a valid configuration. Both federated client and proxy client has been detected in the same cluster");
    } else {
        const int release = win_os_version_info::instance().release();
        const assist_choice& choice = choose_assist(assist_kind::browse, release, proxy, federated);
        if (release < 20) {
            ok = hypervvss_browse_list(message, answer);
            user_message(output::INFO, "%s", choice.report);
        } else {
            user_message(output::INFO, "Running on Windows 8 or newer OS.");
            user_message(output::INFO, "%s", choice.report);
            assist_factory factory = assist_factory_of(choice.class_name);
            hypervvss_assistp browser = factory ? factory(ctltable_, flags_, message) : hypervvss_assistp();
            if (!browser)
                user_message(output::ERROR, "Hyper-V browse (%s) is not supported yet by this build", choice.class_name);
            else
                ok = browser->browse(answer);
        }
    }
    if (ok) {
        const int r = reply ? reply->enqueue(answer, ctl_queuep()) : 0;
        ctl_trace("hypervvss_ctl_sup::process_browse_contents enqueue returned %d", r);
        return is_enqueued(r);
    }
    user_message(output::ERROR, "Unable to get Hyper-V browse items");
    ctl_message::browse_listing empty;
    empty.pid = pid;
    empty.path = path;
    empty.maxelems = 1;
    empty.items.push_back(xml_messagep(new xml_message(ustring("browse"))));
    answer->set_browse_contents(empty);
    if (reply) reply->enqueue(answer, ctl_queuep());
    return false;
}

bool hypervvss_ctl_sup::hypervvss_browse_list(ctl_messagep request, ctl_messagep answer) {
    // The list of VMs comes with the Hyper-V operations; until then there is nothing to list.
    user_message(output::INFO, flags_ != nullptr && flags_->federated ? "Browse using cluster alias"
                                                                       : "Browse using stand alone host");
    return false;
}

// ---- cancel ----

bool hypervvss_ctl_sup::process_cancel(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_cancel", __LINE__, "");
    if (assist_) {
        user_message(output::INFO, "Cancel request received");
        assist_->terminate();
        ctl_trace("hypervvss_ctl_sup::process_cancel cancelling ctl mans");
        const ustring origin = message ? message->get_pid().name() : ustring();
        if (ctltable_ != nullptr) {
            stringlist keys;
            ctltable_->manager_keys(keys);
            for (int i = 0; i < keys.size(); ++i) {
                user_message(output::INFO, "Sending cancel to %s", keys[i].c_str());
                ctl_manp m = ctltable_->lookup_manager(keys[i]);
                if (ctl_man* man = dynamic_cast<ctl_man*>(m.get())) man->send_cancel(origin);
            }
        }
    }
    if (!assist_ || assist_->aborted) {
        user_message(output::INFO, "Cancel request received - no assistant or aborted assistant");
        if (!ctl_sup::process_cancel(message, reply)) {
            ctl_trace("hypervvss_ctl_sup::process_cancel base class process_cancel failed!");
            // Without an assist nothing else would end the supervisor.
            if (ctl_queuep q = get_recv_queue()) q->terminate(false);
        }
    }
    RunStage& stage = uapp::current() != nullptr ? uapp::current()->runstage() : RunStage::process();
    stage.startTermination(EXIT_PWXCANCEL, "Process cancel request from PWX", true);
    set_exit(EXIT_CANCELED);
    return true;
}

// ---- progress, summaries and the end of the operation ----

uint32_t operation_exit_code(uint32_t current, bool federated, bool primary, int32_t subworkorders,
                             int32_t cancelled_aborted, int32_t insnapview, uint32_t assist_exitcode) {
    uint32_t code = current;
    if (code != EXIT_CANCELED) {
        if (federated && primary) {
            if (insnapview == 0) code = EXIT_MISC;
            ctl_trace("hypervvss_ctl_sup::process_ctl_assist_exit wrapup: n_insnapview %d exitcode %d", insnapview,
                      static_cast<int>(code));
            if (cancelled_aborted > 0) {
                // All of two or more failed: a failure the agent must see. The bare 1 it once was
                // reads back on Linux as EXIT_AUTH_FAIL, so it leaves as EXIT_MISC.
                code = subworkorders >= 2 && cancelled_aborted >= subworkorders ? EXIT_MISC : EXIT_OK_WITH_ERRORS;
                ctl_trace("hypervvss_ctl_sup::process_ctl_assist_exit exitcode: %d", static_cast<int>(code));
            }
        } else if (cancelled_aborted > 0) {
            code = EXIT_OK_WITH_ERRORS;
            ctl_trace("hypervvss_ctl_sup::process_ctl_assist_exit exitcode: EXIT_OK_WITH_ERRORS");
        }
    }
    if (code == 0 && assist_exitcode != 0) code = assist_exitcode;
    return code;
}

bool hypervvss_ctl_sup::process_workorder_status(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_workorder_status", __LINE__, "");
    if (!message) return false;
    const bool primary = flags_ != nullptr && flags_->primary;
    if (assist_ && primary && !progress_started_) {
        assist_->set_snapupcreatetime(message);
        ctl_messagep order = assist_->workorder ? assist_->workorder->copy(true) : ctl_messagep();
        if (order) {
            workorder wo(order);
            for (const char* f : {"primary", "federated", "exclude-offline-vms", "brtype"}) wo.removeflag(ustring(f));
            ctl_messagep start(new ctl_message(ctl_message::type(ctl_message::type::start_progress_qvtar)));
            start->set_arg_start_progress_qvtar(order);
            const int r = post_to_agent(start);
            ctl_trace("hypervvss_ctl_sup::process_workorder_status posted start_progress_qvtar %s", ctl_queue::result_name(r));
            progress_started_ = is_enqueued(r);
        }
    }
    ctl_trace("hypervvss_ctl_sup::process_workorder_status storing progress info");
    progress_.store_workorder_status(message);
    if (!assist_ || !assist_->workorder) return true;
    ctl_messagep status;
    progress_.workorder_status_progress(workorder(assist_->workorder), status);
    if (!status) {
        ctl_trace("hypervvss_ctl_sup::process_workorder_status null progress message");
        return true;
    }
    const bool federated = flags_ != nullptr && (flags_->federated || !flags_->multi_proxy.empty());
    if (federated && !primary) status->set_wid(widtype(assist_->workorder->getwid().id(), flags_->startsubwid));
    const int r = post_to_agent(status);
    ctl_trace("hypervvss_ctl_sup::process_workorder_status posted progress %s", ctl_queue::result_name(r));
    return true;
}

bool hypervvss_ctl_sup::process_status_wrapup_summary(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_status_wrapup_summary", __LINE__, "");
    if (!assist_) {
        ctl_trace("hypervvss_ctl_sup::process_status_wrapup_summary no assistant yet received summary!");
        return false;
    }
    if (!message) return false;
    if (assist_->aborted) {
        ctl_trace("hypervvss_ctl_sup::process_status_wrapup_summary ignoring summary %d", 1);
    } else {
        uint32_t code = 0;
        if (assist_->summaries.get_summary(message->getwid(), code)) {
            ctl_trace("hypervvss_ctl_sup::process_status_wrapup_summary summary already exists, ignoring ...");
            return true;
        }
        assist_->summaries.add(message);
    }
    ctl_trace("hypervvss_ctl_sup::process_status_wrapup_summary stored %d summaries",
              static_cast<int>(assist_->summaries.count()));
    return true;
}

bool hypervvss_ctl_sup::process_ctl_man_exit(ctl_messagep message, ctl_queuep reply) {
    return static_cast<bool>(assist_);
}

bool hypervvss_ctl_sup::process_ctl_assist_exit(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_ctl_assist_exit", __LINE__, "");
    if (!assist_ || ended_) {
        ctl_trace("<=== %s %d %s", "hypervvss_ctl_sup::process_ctl_assist_exit", __LINE__, "");
        return false;
    }
    ctl_messagep order = assist_->workorder;
    if (!order) {
        // Without its order the end is still reported: a final summary with EXIT_MISC, then the
        // plug-in ends (it kept running for nothing before).
        user_message(output::ERROR, "Original workorder missing.");
        end_without_operation(ctl_messagep(), exitcode_.load() == EXIT_CANCELED ? EXIT_CANCELED : EXIT_MISC,
                              ustring("workorder"));
        return true;
    }
    const bool federated = flags_ != nullptr && flags_->federated;
    const bool primary = flags_ != nullptr && flags_->primary;
    const uint32_t code =
        operation_exit_code(exitcode_.load(), federated, primary, assist_->n_subworkorders, assist_->n_cancelled_aborted,
                            assist_->n_insnapview, assist_->assist_exitcode);
    set_exit(code);
    const workorder wo(order);
    const widtype snapview_wid(order->getwid().id(), 0);
    ctl_messagep summary = assist_->summaries.add_summaries(wo, snapview_wid, assist_->sessionid, code);
    user_message(output::INFO, "Final summary generated subwork %d, cancelled/aborted %d, snapview %d, exitcode %d",
                 static_cast<int>(assist_->n_subworkorders), static_cast<int>(assist_->n_cancelled_aborted),
                 static_cast<int>(assist_->n_insnapview), static_cast<int>(code));
    finish(order, summary, primary);
    ctl_trace("<=== %s %d %s", "hypervvss_ctl_sup::process_ctl_assist_exit", __LINE__, "");
    return true;
}

bool hypervvss_ctl_sup::process_update_fc_status(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("===> %s %d %s", "hypervvss_ctl_sup::process_update_fc_status", __LINE__, "");
    return false;  // needs an assist with a federation manager
}

bool hypervvss_ctl_sup::process_shutdown_connection(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("hypervvss_ctl_sup::process_shutdown_connection");
    if (message && message->getack()) {
        ctl_messagep answer(new ctl_message(message));
        answer->set_ack(false);
        if (reply) reply->enqueue(answer, ctl_queuep());
    }
    return true;
}
