#include "framework/ctl_man.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ctl/ctl_listen.h"
#include "ctl/ctl_sup.h"
#include "ctl/ctl_table.h"
#include "platform/uclock.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "util/exitcodes.h"

namespace {

const char* const python = "/usr/bin/python3";
constexpr uint32_t long_wait_ms = 60000;

// A supervisor that is never started: what the managers post to it stays on its receive queue
// for the test to read.
class idle_sup : public ctl_sup {
public:
    idle_sup(ctl_table* t, const ctl_statep& s) : ctl_sup(nullptr, t, s) {}
    void body() override {}
};

struct fixture {
    ctl_table table;
    ctl_statep supstate{new ctl_state(cidset(), pidtype(3032), widtype(ustring("W7"), -1), ustring())};
    ctl_statep child{new ctl_state(cidset(), pidtype(3032), widtype(ustring("W7"), 1), ustring())};
    fixture() { table.set_sup(ctl_supp(new idle_sup(&table, supstate))); }

    // The types the supervisor received, in order, waiting at most `seconds` for each.
    std::vector<int> sup_types(int expected, int32_t seconds = 60) {
        std::vector<int> types;
        for (int i = 0; i < expected; ++i) {
            ctl_messagep m;
            ctl_queuep r;
            if (supstate->deq_recv(m, r, seconds) != ctl_queue::dequeued_ret || !m) break;
            types.push_back(m->gettype());
        }
        return types;
    }
    bool sup_quiet() {
        ctl_messagep m;
        ctl_queuep r;
        uclock::use_autostep();
        const int got = supstate->deq_recv(m, r, 1);
        uclock::reset();
        return got != ctl_queue::dequeued_ret;
    }
    ctl_manp start(const ctl_spawnp& spawner) {
        ustring key("3032-W7-1");  // no "#": the peer's scenario files read it as a comment
        ctl_man* m = new ctl_man(key, &table, child, spawner);
        ctl_manp handle(m);
        table.enter_manager(m->key(), handle);
        m->start();
        return handle;
    }
};

ctl_messagep msg(int type) { return ctl_messagep(new ctl_message(ctl_message::type(type))); }

ctl_messagep summary(const char* wid) {
    ctl_messagep m = msg(ctl_message::type::status_wrapup_summary);
    m->set_wid(widtype(ustring(wid)));
    return m;
}

stringlist python_args(const std::string& script) {
    stringlist a;
    a.append(ustring("python3"));
    a.append(ustring("-c"));
    a.append(ustring(script.c_str()));
    return a;
}

TEST(CtlMan, TheChildsEndPassesTheLastWrapupThenExactlyOneExit) {
    struct row {
        std::vector<int> sent;          // what the child sends before its end
        std::vector<int> sup;           // what the supervisor receives
    };
    const int wrapup = ctl_message::type::status_wrapup_summary;
    const int progress = ctl_message::type::sessionprogress;
    const int bye = ctl_message::type::ctl_man_exit;
    const row rows[] = {
        {{}, {bye}},
        {{wrapup}, {wrapup, bye}},
        {{progress}, {bye}},
        {{wrapup, progress}, {bye}},  // only the last progress message counts
    };
    for (const row& r : rows) {
        fixture f;
        ctl_manp m = f.start(ctl_spawnp());
        for (int t : r.sent) f.child->enq_recv(t == wrapup ? summary("W7#1") : msg(t), ctl_queuep());
        f.child->enq_recv(msg(ctl_message::type::subprocess_exit_notify), ctl_queuep());
        m->wait();
        EXPECT_EQ(f.sup_types(static_cast<int>(r.sup.size())), r.sup);
        EXPECT_TRUE(f.sup_quiet()) << "one ctl_man_exit per end";
    }
}

TEST(CtlMan, ProgressAndWrapupsGoToTheOperationsQueueOnceItIsInstalled) {
    fixture f;
    ctl_manp m = f.start(ctl_spawnp());
    ctl_man* man = static_cast<ctl_man*>(m.get());
    output_capture out;
    // A status before the queue is installed is dropped (and the handler reports a failure).
    f.child->enq_recv(msg(ctl_message::type::workorder_status), ctl_queuep());
    ctl_queuep progressq(new ctl_queue(ustring("progress")));
    // The swap happens after the manager has seen the first message: a sessionprogress marks it.
    f.child->enq_recv(msg(ctl_message::type::sessionprogress), ctl_queuep());
    EXPECT_FALSE(man->swap_progress_queue(progressq));
    f.child->enq_recv(msg(ctl_message::type::workorder_status), ctl_queuep());
    f.child->enq_recv(summary("W7#1"), ctl_queuep());
    f.child->enq_recv(msg(ctl_message::type::subprocess_exit_notify), ctl_queuep());
    m->wait();
    std::vector<int> got;
    for (;;) {
        ctl_messagep x;
        ctl_queuep r;
        uclock::use_autostep();
        const int res = progressq->dequeue(x, r, 1);
        uclock::reset();
        if (res != ctl_queue::dequeued_ret) break;
        got.push_back(x->gettype());
    }
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], ctl_message::type::workorder_status);
    EXPECT_EQ(got.back(), ctl_message::type::status_wrapup_summary);
}

TEST(CtlMan, ACancelledChildSilentFor120SecondsIsKilledAndEndsTheManager) {
    uclock::use_stepped();
    fixture f;
    ctl_spawnp s(new ctl_spawn(ustring(python), python_args("import time; time.sleep(600)"), ustring(), f.child, nullptr, 0));
    ctl_manp m = f.start(s);
    ctl_man* man = static_cast<ctl_man*>(m.get());
    ASSERT_TRUE(s->wait_started(long_wait_ms));
    f.child->enq_recv(msg(ctl_message::type::cancel), ctl_queuep());
    // The cancel goes on to the child's connection.
    ctl_messagep sent;
    ctl_queuep r;
    ASSERT_EQ(f.child->deq_send(sent, r, 60), ctl_queue::dequeued_ret);
    EXPECT_EQ(sent->gettype(), ctl_message::type::cancel);
    EXPECT_EQ(man->dequeue_timeout_secs(), ctl_man::cancel_timeout_secs);
    EXPECT_FALSE(man->was_killed());
    // Once the manager waits again (its dequeue looks at the stepped clock), 119 s of silence
    // kill nothing and one more second does.
    const uint64_t looks = uclock::stepped_looks();
    while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();
    uclock::step(119 * uclock::ns_per_sec);
    const uint64_t later = uclock::stepped_looks();
    while (uclock::stepped_looks() < later + 2) std::this_thread::yield();
    EXPECT_FALSE(man->was_killed());
    uclock::step(2 * uclock::ns_per_sec);
    int32_t status = 0;
    ASSERT_TRUE(s->wait_finished(long_wait_ms, status));
    EXPECT_EQ(static_cast<uint32_t>(status), EXIT_PWXCANCEL);
    EXPECT_TRUE(man->was_killed());
    m->wait();
    uclock::reset();
    EXPECT_EQ(f.sup_types(1), std::vector<int>{ctl_message::type::ctl_man_exit});
}

TEST(CtlMan, ACancelTimeoutWithoutSpawnerStillPostsItsExit) {
    uclock::use_autostep();
    fixture f;
    output_capture out;
    ctl_manp m = f.start(ctl_spawnp());
    f.child->enq_recv(msg(ctl_message::type::cancel), ctl_queuep());
    m->wait();
    uclock::reset();
    EXPECT_EQ(out.count(output::ERROR, "INTERNAL missing ctl_spawn"), 1);
    EXPECT_EQ(f.sup_types(1), std::vector<int>{ctl_message::type::ctl_man_exit});
    EXPECT_TRUE(f.sup_quiet());
}

TEST(CtlMan, SendsAfterTerminationAreRefused) {
    fixture f;
    ctl_manp m = f.start(ctl_spawnp());
    ctl_man* man = static_cast<ctl_man*>(m.get());
    EXPECT_TRUE(man->send_cancel(ustring("3032-Hyper-V VSS")));
    man->terminate();
    EXPECT_FALSE(man->send_cancel(ustring()));
    EXPECT_TRUE(man->is_terminated());
    f.child->terminate_recv_queue();
    m->wait();
    EXPECT_EQ(f.sup_types(1), std::vector<int>{ctl_message::type::ctl_man_exit});
}

TEST(CtlMan, AChildCallsBackWithItsKeyAndItsProgressAndEndReachTheSupervisor) {
    fixture f;
    ctl_listenp listen(new ctl_listen(&f.table));
    f.table.set_listen(listen);
    listen->start();
    const int port = f.table.listen_port(60000);
    ASSERT_GT(port, 0);
    // The child: the agent peer's program in the child role, calling back with the manager key.
    temp_dir dir;
    const std::string scenario = dir.file("child.scn");
    FILE* sc = std::fopen(scenario.c_str(), "w");
    ASSERT_NE(sc, nullptr);
    std::fprintf(sc, "connect 127.0.0.1 %d 3032-W7-1\nprogress 100 1000\nsummary 20 10020\nrequest <shutdown_connection ack=\"true\" />\nexit 20\n", port);
    std::fclose(sc);
    stringlist args;
    args.append(ustring("qv_agent_peer"));
    args.append(ustring("--scenario"));
    args.append(ustring(scenario.c_str()));
    ctl_spawnp s(new ctl_spawn(ustring(AGENTPEER_PROGRAM), args, ustring(), f.child, nullptr, 0));
    ctl_manp m = f.start(s);
    int32_t status = 0;
    ASSERT_TRUE(s->wait_finished(long_wait_ms, status));
    EXPECT_EQ(static_cast<uint32_t>(status), EXIT_OK_WITH_ERRORS);
    m->wait();
    EXPECT_EQ(f.sup_types(2), (std::vector<int>{ctl_message::type::status_wrapup_summary, ctl_message::type::ctl_man_exit}));
    ctl_messagep last = f.child->last_progress();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->gettype(), ctl_message::type::status_wrapup_summary);
    listen->terminate();
}

}  // namespace
