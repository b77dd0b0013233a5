// The manager base, the supervisor and the control table, in one process with queues only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ctl/ctl_manbase.h"
#include "ctl/ctl_sup.h"
#include "ctl/ctl_table.h"
#include "platform/uclock.h"
#include "testing/output_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

ctl_statep make_state(const char* wid, const pidtype& pid = pidtype("hyperv", 3032), const cidset& cids = cidset("c1")) {
    return new ctl_state(cids, pid, widtype(ustring(wid)), ustring("test"));
}

ctl_messagep make_message(int t, bool ack) {
    ctl_messagep m = new ctl_message(type(t));
    m->set_ack(ack);
    return m;
}

// Takes whatever is on a queue without waiting.
std::vector<ctl_messagep> drain(const ctl_queuep& q) {
    std::vector<ctl_messagep> out;
    for (;;) {
        ctl_messagep m;
        ctl_queuep r;
        if (q->size() == 0 || q->dequeue(m, r, 1) != ctl_queue::dequeued_ret) return out;
        out.push_back(m);
    }
}

// A manager that serves status_get (answering it) and the two session handlers whose order in
// the table runs against their type numbers; it records what it saw.
class recording_manager : public ctl_manbase {
public:
    using ctl_manbase::ctl_manbase;
    ~recording_manager() override { wait(); }
    void body() override { dequeue_loop(); }

    bool process_status_get(ctl_messagep m, ctl_queuep r) override {
        seen.push_back("status_get");
        ctl_messagep answer = new ctl_message(m);
        answer->set_ack(false);
        return enqueue_response(answer, r);
    }
    bool process_twp_end_session(ctl_messagep, ctl_queuep) override {
        seen.push_back("twp_end_session");
        return true;
    }
    bool process_twp_start_recover_session(ctl_messagep, ctl_queuep) override {
        seen.push_back("twp_start_recover_session");
        return true;
    }
    bool dequeue_timed_out() override {
        ++timeouts;
        timeout_at.push_back(uclock::now());
        return timeouts < keep_waiting_for;
    }

    std::vector<std::string> seen;  // written by the manager's thread; read after it ended
    std::atomic<int> timeouts{0};
    std::vector<int64_t> timeout_at;
    int keep_waiting_for = 1000;
};

TEST(CtlManbase, HandlerSlotsFollowTheTypeNumbers) {
    using M = ctl_manbase;
    const struct {
        int t;
        M::handler h;
    } cases[] = {
        {type::browse_contents, &M::process_browse_contents},
        {type::cancel, &M::process_cancel},
        {type::query_cache, &M::process_query_cache},
        {type::progress_response, &M::process_workorder_progress},
        {type::get_settings, &M::process_settings_get},
        {type::change_settings, &M::process_settings_change},
        {type::ctl_remote_exit, &M::process_ctl_remote_exit},
        {type::send_max_changed_date, &M::process_max_changed_date},
        {type::twp_start_recover_session, &M::process_twp_start_recover_session},
        {type::twp_end_session, &M::process_twp_end_session},
        {type::twp_log_message, &M::process_twp_log_message},
        // Types without a handler of their own, and numbers outside the table.
        {type::none, &M::process_unhandled},
        {type::error, &M::process_unhandled},
        {type::greeting, &M::process_unhandled},
        {type::workorder_received, &M::process_unhandled},
        {type::plugin_description, &M::process_unhandled},
        {type::list_snapups, &M::process_unhandled},
        {type::dto_signoff, &M::process_unhandled},
        {type::backint_end, &M::process_unhandled},
        {64, &M::process_unhandled},
        {-1, &M::process_unhandled},
        {1000, &M::process_unhandled},
        // progress_request is taken by process_message itself.
        {type::progress_request, nullptr},
    };
    for (const auto& c : cases) EXPECT_TRUE(M::handler_of(c.t) == c.h) << "type " << c.t;
}

TEST(CtlManbase, LoopDispatchesAnswersReportsAndEndsOnTermination) {
    output_capture out;
    ctl_statep state = make_state("W1#3");
    recording_manager man(nullptr, state);
    EXPECT_EQ(str(man.getname()), "ctl_manbase-W1#3");
    ctl_queuep replies = new ctl_queue(ustring("replies"));

    ctl_messagep request = make_message(type::status_get, true);
    const ustring mid = request->getmid();
    ASSERT_EQ(state->enq_recv(request, replies), ctl_queue::enqueued_ret);
    state->enq_recv(make_message(type::workorder_received, false));  // no handler: reported
    state->enq_recv(make_message(type::twp_start_recover_session, false));
    state->enq_recv(make_message(type::twp_end_session, false));
    state->enq_recv(new ctl_message(ustring("<status_get ack=\"false\"")));  // not well-formed
    ctl_messagep progress = make_message(type::progress_request, false);
    state->enq_recv(progress);
    // A request wanting an answer but posted with no reply queue is still processed.
    ctl_messagep bare = make_message(type::twp_end_session, true);
    state->recv_queue()->enqueue(bare, ctl_queuep());
    state->terminate_recv_queue();  // what is queued is still taken, then the loop ends

    man.start();
    man.wait();

    EXPECT_EQ(man.seen, (std::vector<std::string>{"status_get", "twp_start_recover_session", "twp_end_session",
                                                  "twp_end_session"}));
    std::vector<ctl_messagep> answers = drain(replies);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->gettype(), type::status_get);
    EXPECT_EQ(str(answers[0]->getmid()), str(mid));
    EXPECT_TRUE(state->pop_progress_request() == progress);

    EXPECT_EQ(out.count(output::WARNING, "failed to process message type 15 workorder_received"), 1);
    EXPECT_EQ(out.count(output::ERROR, "<6677>Error processing CTL message \"<workorder_received"), 1);
    EXPECT_EQ(out.count(output::WARNING, "invalid message!"), 1);
    EXPECT_EQ(out.count(output::WARNING, "message needs ack, but received null response queue!"), 1);
    EXPECT_EQ(out.count(output::ERROR, "<6677>"), 2);
}

TEST(CtlManbase, ErrorTextOfAnUnhandledMessageIsMasked) {
    output_capture out;
    ctl_statep state = make_state("W2");
    recording_manager man(nullptr, state);
    ctl_messagep order = make_message(type::list_snapups, false);
    order->set_text(attr::ticket, ustring("s3cret-ticket"));
    state->enq_recv(order);
    state->terminate_recv_queue();
    man.start();
    man.wait();
    ASSERT_EQ(out.count(output::ERROR, "<6677>"), 1);
    EXPECT_EQ(out.count(output::ERROR, "s3cret"), 0);
}

TEST(CtlManbase, DequeueWaitsOnTheProcessClockAndAsksBeforeGoingOn) {
    output_capture out;
    uclock::use_stepped();
    const int64_t start = uclock::now();
    {
        ctl_statep state = make_state("W3");
        recording_manager man(nullptr, state);
        man.keep_waiting_for = 2;  // goes on after the first time-out, stops after the second
        man.start();
        while (man.timeouts.load() < 2) {
            uclock::step(uclock::ns_per_sec);
            std::this_thread::yield();
        }
        man.wait();
        ASSERT_EQ(man.timeout_at.size(), 2u);
        EXPECT_GE(man.timeout_at[0] - start, 60 * uclock::ns_per_sec);
        EXPECT_GE(man.timeout_at[1] - man.timeout_at[0], 60 * uclock::ns_per_sec);
    }
    uclock::reset();
}

TEST(CtlManbase, QueueOperationsWithoutStateOrQueueAreRefused) {
    output_capture out;
    recording_manager none(nullptr, ctl_statep());
    EXPECT_EQ(str(none.getname()), "ctl_manbase");
    ctl_messagep m = make_message(type::status_get, false);
    ctl_messagep got;
    ctl_queuep r;
    EXPECT_EQ(none.enq_recv(m), ctl_queue::null_ret);
    EXPECT_EQ(none.enq_send(m), ctl_queue::null_ret);
    EXPECT_FALSE(none.post_recv(m));
    EXPECT_FALSE(none.post_send(m));
    EXPECT_EQ(none.deq_recv(got, r, 1), ctl_queue::null_ret);
    EXPECT_EQ(none.deq_send(got, r, 1), ctl_queue::null_ret);
    bool terminated = false;
    EXPECT_FALSE(none.dequeue_single(terminated));
    EXPECT_EQ(out.count(output::WARNING, "Null statep while placing message on recv queue!"), 2);
    EXPECT_EQ(out.count(output::WARNING, "Null statep while placing message on send_queue"), 2);
    EXPECT_EQ(out.count(output::WARNING, "recv_queuep is null"), 1);

    // Answers: an empty message or queue, and a queue that was terminated.
    ctl_queuep q = new ctl_queue(ustring("q"));
    EXPECT_FALSE(ctl_manbase::enqueue_response(ctl_messagep(), q));
    EXPECT_FALSE(ctl_manbase::enqueue_response(m, ctl_queuep()));
    q->terminate(false);
    EXPECT_FALSE(ctl_manbase::enqueue_response(m, q));
    EXPECT_EQ(out.count(output::WARNING, "Received null response message while enquing!"), 1);
    EXPECT_EQ(out.count(output::WARNING, "Received null response queue while enquing!"), 1);
    EXPECT_EQ(out.count(output::WARNING, "Enqueue returned 5! while enquing response"), 1);
}

// ---- the supervisor ----

class test_sup : public ctl_sup {
public:
    using ctl_sup::ctl_sup;
    ~test_sup() override { terminate(); }
    void body() override { dequeue_loop(); }
    bool process_status_get(ctl_messagep m, ctl_queuep r) override {
        ++answered;
        ctl_messagep answer = new ctl_message(m);
        answer->set_ack(false);
        return enqueue_response(answer, r);
    }
    std::atomic<int> answered{0};
};

// A manager that does not run: its state's receive queue is where its cancels land.
class idle_manager : public ctl_manbase {
public:
    using ctl_manbase::ctl_manbase;
    void body() override {}
};

TEST(CtlSup, CancelOfItsOwnEndsItsLoopAfterWhatIsQueued) {
    output_capture out;
    ctl_table table;
    ctl_statep sup_state = make_state("sup");
    auto* own = new test_sup(nullptr, &table, sup_state);
    ctl_supp sup = own;
    EXPECT_EQ(str(sup->getname()), "ctl_sup");
    EXPECT_EQ(sup->exit_code(), 0xFFFFFFFFu);
    table.set_sup(sup);
    ctl_statep plugin = make_state("W1");
    table.enter_manager(ustring("m1"), new idle_manager(&table, plugin));

    ctl_queuep replies = new ctl_queue(ustring("replies"));
    EXPECT_EQ(table.post_to_sup(make_message(type::status_get, true), replies), ctl_queue::enqueued_ret);
    EXPECT_EQ(table.post_to_sup(make_message(type::cancel, false)), ctl_queue::enqueued_ret);
    sup->start();
    sup->wait();  // the cancel ended the loop
    EXPECT_EQ(own->answered.load(), 1);
    EXPECT_EQ(drain(replies).size(), 1u);
    EXPECT_EQ(plugin->recv_queue()->size(), 0u);  // the plug-ins were not cancelled
    EXPECT_EQ(table.post_to_sup(make_message(type::status_get, false)), ctl_queue::terminated_ret);
    EXPECT_EQ(out.count(output::ERROR, "<6677>"), 0);
}

TEST(CtlSup, TerminateShutsTheStateDownAndWaitsForTheThread) {
    ctl_table table;
    ctl_statep state = make_state("sup");
    ctl_supp sup = new test_sup(nullptr, &table, state);
    table.set_sup(sup);
    sup->start();
    table.terminate_sup();  // returns only once the thread ended
    std::vector<ctl_messagep> sent = drain(state->send_queue());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->gettype(), type::shutdown_connection);
    EXPECT_TRUE(state->recv_queue()->is_terminated());
    table.terminate_sup();  // a second time: no second shutdown message
    EXPECT_EQ(drain(state->send_queue()).size(), 0u);
}

TEST(CtlSup, CancelAllPluginsQueuesOneCancelPerManagerOrTheOneNamed) {
    output_capture out;
    ctl_table table;
    ctl_supp sup = new test_sup(nullptr, &table, make_state("sup"));
    table.set_sup(sup);
    const pidtype pid("hyperv", 3032);
    ctl_statep w13 = make_state("W1#3", pid), w2 = make_state("W2", pid), w3 = make_state("W3", pid);
    table.enter_manager(ustring("k1"), new idle_manager(&table, w13));
    table.enter_manager(ustring("k2"), new idle_manager(&table, w2));
    table.enter_manager(ustring("k3"), new idle_manager(&table, w3));
    table.enter_manager(ustring("k4"), new idle_manager(&table, ctl_statep()));  // no state: passed over

    EXPECT_EQ(sup->cancel_all_plugins(ustring("nothing-runs-this")), 0);
    EXPECT_EQ(sup->cancel_all_plugins(ustring("W1#3")), 1);
    EXPECT_EQ(w2->recv_queue()->size() + w3->recv_queue()->size(), 0u);
    std::vector<ctl_messagep> got = drain(w13->recv_queue());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->gettype(), type::cancel);

    // Every plug-in; one whose queue refuses is reported and the walk goes on.
    w2->terminate_recv_queue();
    EXPECT_TRUE(table.terminate_plugins());
    EXPECT_EQ(out.count(output::ERROR, "<6621>CTL: Unable to cancel plug-in 3032-"), 1);
    EXPECT_EQ(out.count(output::ERROR, ":W2 (terminated_ret"), 1);
    for (const ctl_statep& s : {w13, w3}) {
        got = drain(s->recv_queue());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(str(got[0]->getattr(attr::requestfrom)), "qvagent");
        EXPECT_EQ(str(got[0]->getattr(attr::targetwid)), str(s->getwid().image(true)));
        EXPECT_EQ(str(got[0]->getattr(attr::pidnum)), "3032");
        EXPECT_FALSE(got[0]->getack());
    }
    table.terminate_sup();
}

// ---- the table ----

TEST(CtlTable, FindManagerTakesTheFirstIdleBrowseManagerOfThePlugin) {
    ctl_table table;
    const pidtype hv("hyperv", 3032), glr("hypervglr", 3033);
    auto add = [&](const char* key, const pidtype& pid, const char* wid, const char* target, uint32_t flags) {
        ctl_statep s = new ctl_state(cidset("c1", ustring(target)), pid, widtype(ustring(wid)), ustring());
        s->set_flags(flags, true);
        ctl_manp m = new idle_manager(&table, s);
        table.enter_manager(ustring(key), m);
        return m;
    };
    ctl_manp busy = add("busy", hv, "Browse", "t1", 0x2);
    ctl_manp order = add("order", hv, "W1", "t1", 0);
    ctl_manp t1 = add("t1", hv, "Browse", "t1", 0);
    ctl_manp t2 = add("t2", hv, "Browse", "t2", 0);
    ctl_manp other = add("other", glr, "Browse", "t1", 0);
    ctl_manp any = add("any", hv, "Browse", "", 0);

    EXPECT_TRUE(table.find_manager(hv, cidset("c1", ustring("t2"))) == t2);
    EXPECT_TRUE(table.find_manager(glr, cidset("c1", ustring("t1"))) == other);
    EXPECT_TRUE(table.find_manager(hv, cidset("c1", ustring("T1"))) == t1);
    EXPECT_FALSE(table.find_manager(hv, cidset("c1", ustring("t9"))));
    EXPECT_FALSE(table.find_manager(pidtype("vmware", 3040), cidset("c1")));

    // Target "0" or none: any idle browse manager of the plug-in (never the busy one or the
    // one running an order), the first in the table's walk.
    ctl_manp first = table.find_manager(hv, cidset("c1", ustring("0")));
    EXPECT_TRUE(first == t1 || first == t2 || first == any);
    ctl_manp_iter it(hv, cidset("c1"));
    EXPECT_FALSE(it.matches(busy));
    EXPECT_FALSE(it.matches(order));
    EXPECT_TRUE(it.matches(any));
    EXPECT_FALSE(it.matches(new idle_manager(&table, ctl_statep())));
}

TEST(CtlTable, RegistryAndSupervisorEdges) {
    output_capture out;
    ctl_table table;
    ctl_messagep m = make_message(type::status_get, false);
    EXPECT_EQ(table.post_to_sup(m), ctl_queue::null_ret);
    EXPECT_EQ(table.post_to_sup_sendq(m), ctl_queue::null_ret);
    EXPECT_FALSE(table.get_sup_recvq());
    EXPECT_FALSE(table.get_sup_sendq());
    EXPECT_FALSE(table.terminate_plugins());
    table.terminate_sup();  // nothing to end

    ctl_statep s1 = make_state("S1"), s2 = make_state("S2");
    table.set_sup(new test_sup(nullptr, &table, s1));
    ctl_supp second = new test_sup(nullptr, &table, s2);
    table.set_sup(second);
    EXPECT_EQ(out.count(output::WARNING, "<6691>CTL: SUP is being overwritten!"), 1);
    EXPECT_TRUE(table.get_sup() == second);
    EXPECT_TRUE(table.get_sup_recvq() == s2->recv_queue());
    EXPECT_EQ(table.post_to_sup_sendq(m), ctl_queue::enqueued_ret);
    EXPECT_EQ(s2->send_queue()->size(), 1u);

    ctl_manp a = new idle_manager(&table, s1);
    ctl_manp b = new idle_manager(&table, s2);
    table.enter_manager(ustring("key"), a);
    table.enter_manager(ustring("KEY"), b);  // the same key: replaced
    EXPECT_TRUE(table.lookup_manager(ustring("key")) == b);
    EXPECT_TRUE(table.lookup_manager_statep(ustring("key")) == s2);
    EXPECT_FALSE(table.lookup_manager_statep(ustring("absent")));
    stringlist keys;
    EXPECT_EQ(table.manager_keys(keys).size(), 1);
    EXPECT_FALSE(table.remove_manager(ustring("absent")));
    EXPECT_TRUE(table.remove_manager(ustring("key")) == b);
    EXPECT_FALSE(table.lookup_manager(ustring("key")));
}

}  // namespace
