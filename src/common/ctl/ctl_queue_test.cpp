#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "platform/uclock.h"
#include "util/waitqueue.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

ctl_messagep msg(int t, const char* mid) { return ctl_messagep(new ctl_message(t, ustring(mid))); }

struct clock_reset {
    ~clock_reset() { uclock::reset(); }
};

TEST(CtlQueue, ResultNamesArePaddedForTheTrace) {
    EXPECT_STREQ(ctl_queue::result_name(ctl_queue::null_ret), "null_ret       ");
    EXPECT_STREQ(ctl_queue::result_name(ctl_queue::dequeued_ret), "dequeued_ret   ");
    EXPECT_STREQ(ctl_queue::result_name(ctl_queue::too_large_ret), "too_large_ret ");
    EXPECT_STREQ(ctl_queue::result_name(ctl_queue::end_of_enum_ret), "end_of_enum_ret");
    EXPECT_STREQ(ctl_queue::result_name(8), "none");
    EXPECT_STREQ(ctl_queue::result_name(-1), "none");
}

TEST(CtlQueue, AdmissionKeepsTheFrameMarginBelowTheLimit) {
    ctl_queuep q(new ctl_queue(ustring("adm")));
    ctl_messagep m = msg(type::status_get, "1/2/40");
    const int64_t size = m->element->bytesize();
    ASSERT_GT(size, 0);
    q->set_maxsize(static_cast<int32_t>(size + ctl_queue::frame_margin + 1));
    EXPECT_EQ(q->enqueue(m), ctl_queue::enqueued_ret);
    q->set_maxsize(static_cast<int32_t>(size + ctl_queue::frame_margin));
    EXPECT_EQ(q->enqueue(m), ctl_queue::too_large_ret);
    EXPECT_EQ(q->size(), 1u);
    // An empty handle has size 0 and is admitted.
    EXPECT_EQ(q->enqueue(ctl_messagep()), ctl_queue::enqueued_ret);
}

TEST(CtlQueue, TimedDequeueEndsOnTheProcessClock) {
    clock_reset restore;
    uclock::use_autostep();
    ctl_queuep q(new ctl_queue(ustring("timed")));
    ctl_messagep m = msg(type::status_get, "1/2/41");
    ctl_queuep r;
    const int64_t before = uclock::now();
    EXPECT_EQ(q->dequeue(m, r, 5), ctl_queue::timeout_ret);
    EXPECT_GE(uclock::now() - before, 5 * uclock::ns_per_sec);
    EXPECT_EQ(m->getmid().to_std_string(), "1/2/41");  // outputs untouched without an element
}

TEST(CtlQueue, UnlimitedDequeueWaitsForAnElementOrTheEnd) {
    ctl_queuep q(new ctl_queue(ustring("wait")));
    ctl_messagep got;
    ctl_queuep r;
    int ret = -1;
    std::thread consumer([&] { ret = q->dequeue(got, r, 0); });
    ctl_queuep reply(new ctl_queue(ustring("reply")));
    ASSERT_EQ(q->enqueue(msg(type::snapup, "1/2/42"), reply), ctl_queue::enqueued_ret);
    consumer.join();
    EXPECT_EQ(ret, ctl_queue::dequeued_ret);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getmid().to_std_string(), "1/2/42");
    EXPECT_EQ(r.get(), reply.get());

    std::thread waiter([&] { ret = q->dequeue(got, r, 0); });
    q->terminate(false);
    waiter.join();
    EXPECT_EQ(ret, ctl_queue::terminated_ret);
}

TEST(CtlQueue, TerminatedQueueHandsOutWhatItHoldsThenRefuses) {
    ctl_queuep q(new ctl_queue(ustring("term")));
    ASSERT_EQ(q->enqueue(msg(type::status_get, "1/2/50")), ctl_queue::enqueued_ret);
    ASSERT_EQ(q->enqueue(msg(type::status_get, "1/2/51")), ctl_queue::enqueued_ret);
    q->terminate(false);
    EXPECT_TRUE(q->is_terminated());
    EXPECT_EQ(q->enqueue(msg(type::status_get, "1/2/52")), ctl_queue::terminated_ret);
    ctl_messagep m;
    ctl_queuep r;
    ASSERT_EQ(q->dequeue(m, r, 0), ctl_queue::dequeued_ret);
    EXPECT_EQ(m->getmid().to_std_string(), "1/2/50");
    ASSERT_EQ(q->dequeue(m, r, 0), ctl_queue::dequeued_ret);
    EXPECT_EQ(m->getmid().to_std_string(), "1/2/51");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q->dequeue(m, r, 0), ctl_queue::terminated_ret);
    EXPECT_EQ(q->dequeue(m, r, 7), ctl_queue::terminated_ret);
}

TEST(CtlQueue, TerminatingWithReplyQueuesWakesTheRequester) {
    ctl_queuep sendq(new ctl_queue(ustring("send-W1")));
    ctl_queuep replyq(new ctl_queue(ustring("reply-W1")));
    ctl_messagep request = msg(type::browse_contents, "1/2/60");
    request->set_ack(true);
    ASSERT_EQ(sendq->enqueue(request, replyq), ctl_queue::enqueued_ret);

    ctl_messagep m;
    ctl_queuep r;
    int ret = -1;
    std::thread requester([&] {
        ctl_messagep answer;
        ctl_queuep none;
        ret = replyq->dequeue(answer, none, 0);  // waits for the answer that now cannot come
    });
    sendq->terminate(true);
    requester.join();
    EXPECT_EQ(ret, ctl_queue::terminated_ret);
    EXPECT_EQ(sendq->size(), 0u);  // the request itself is dropped
    EXPECT_EQ(sendq->dequeue(m, r, 0), ctl_queue::terminated_ret);

    // A request still queued on a reply queue with a reply queue of its own is ended too.
    ctl_queuep q2(new ctl_queue(ustring("send-W2")));
    ctl_queuep reply2(new ctl_queue(ustring("reply-W2")));
    ctl_queuep inner(new ctl_queue(ustring("inner")));
    ASSERT_EQ(q2->enqueue(request, reply2), ctl_queue::enqueued_ret);
    ASSERT_EQ(reply2->enqueue(request, inner), ctl_queue::enqueued_ret);
    q2->terminate(true);
    EXPECT_TRUE(reply2->is_terminated());
    EXPECT_TRUE(inner->is_terminated());
    // Without reply queues only the queue itself ends.
    ctl_queuep q3(new ctl_queue(ustring("send-W3")));
    ctl_queuep reply3(new ctl_queue(ustring("reply-W3")));
    ASSERT_EQ(q3->enqueue(request, reply3), ctl_queue::enqueued_ret);
    q3->terminate(false);
    EXPECT_FALSE(reply3->is_terminated());
}

TEST(CtlQueue, ManyProducersKeepTheirOwnOrder) {
    ctl_queuep q(new ctl_queue(ustring("many")));
    constexpr int producers = 4, each = 200;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i)
                q->enqueue(msg(type::status_get, ustring::format("%d/0/%d", p, i).c_str()));
        });
    std::vector<int> next(producers, 0);
    for (int n = 0; n < producers * each; ++n) {
        ctl_messagep m;
        ctl_queuep r;
        ASSERT_EQ(q->dequeue(m, r, 0), ctl_queue::dequeued_ret);
        int p = -1, i = -1;
        ASSERT_EQ(std::sscanf(m->getmid().c_str(), "%d/0/%d", &p, &i), 2);
        ASSERT_GE(p, 0);
        ASSERT_LT(p, producers);
        EXPECT_EQ(i, next[p]++);
    }
    for (auto& t : threads) t.join();
}

// ---- ctl_state ----

ctl_statep new_state(const char* wid = "W7") {
    return ctl_statep(new ctl_state(cidset(ustring("C1")), pidtype(), widtype(ustring(wid), -1), ustring("tag")));
}

TEST(CtlState, QueuesAreNamedAfterTheWorkOrder) {
    ctl_statep s = new_state("W7");
    EXPECT_EQ(s->send_queue()->name().to_std_string(), "send-W7");
    EXPECT_EQ(s->recv_queue()->name().to_std_string(), "recv-W7");
    ctl_queuep mine(new ctl_queue(ustring("given")));
    ctl_statep t(new ctl_state(cidset(), pidtype(), widtype(ustring("W8"), 2), ustring(), mine, ctl_queuep()));
    EXPECT_EQ(t->send_queue().get(), mine.get());
    EXPECT_EQ(t->recv_queue()->name().to_std_string(), "recv-W8#2");
}

TEST(CtlState, ReplyQueueFollowsTheAckRule) {
    ctl_statep s = new_state();
    ctl_queuep given(new ctl_queue(ustring("given")));
    struct row {
        bool ack;
        bool give;
        bool to_send;  // enq_send, else enq_recv
        const char* expect;  // "send", "given" or "none"
    } rows[] = {
        {true, false, false, "send"},  {true, true, false, "given"}, {false, true, false, "none"},
        {true, false, true, "none"},   {true, true, true, "given"},  {false, true, true, "none"},
    };
    for (const row& c : rows) {
        ctl_messagep m = msg(type::browse_contents, "1/2/70");
        m->set_ack(c.ack);
        const ctl_queuep reply = c.give ? given : ctl_queuep();
        ASSERT_EQ(c.to_send ? s->enq_send(m, reply) : s->enq_recv(m, reply), ctl_queue::enqueued_ret);
        ctl_messagep out;
        ctl_queuep r;
        ASSERT_EQ(c.to_send ? s->deq_send(out, r, 1) : s->deq_recv(out, r, 1), ctl_queue::dequeued_ret);
        const std::string what = !r ? "none" : r.get() == given.get() ? "given"
                                 : r.get() == s->send_queue().get() ? "send" : "other";
        EXPECT_EQ(what, c.expect) << "ack " << c.ack << " give " << c.give << " send " << c.to_send;
    }
}

TEST(CtlState, ShutdownIsEnqueuedOnceAndStillSent) {
    ctl_statep s = new_state();
    s->shutdown_connection();
    s->shutdown_connection();
    EXPECT_TRUE(s->flags() & ctl_state::flag_shutdown_queued);
    EXPECT_EQ(s->enq_send(msg(type::status_get, "1/2/80")), ctl_queue::terminated_ret);
    ctl_messagep m;
    ctl_queuep r;
    ASSERT_EQ(s->deq_send(m, r, 0), ctl_queue::dequeued_ret);
    EXPECT_EQ(m->gettype(), type::shutdown_connection);
    EXPECT_TRUE(m->getack());
    EXPECT_EQ(s->deq_send(m, r, 0), ctl_queue::terminated_ret);
    EXPECT_EQ(s->deq_recv(m, r, 0), ctl_queue::terminated_ret);
}

TEST(CtlState, SequenceCountsUpOrDown) {
    ctl_statep s = new_state();
    EXPECT_EQ(s->next_seq(true), 1);
    EXPECT_EQ(s->next_seq(true), 2);
    EXPECT_EQ(s->next_seq(false), 3);
    EXPECT_EQ(s->next_seq(true), 3);
    s->set_countdown(true);
    EXPECT_EQ(s->next_seq(true), -2);
    EXPECT_EQ(s->next_seq(true), -3);
    s->set_countdown(false);
    EXPECT_EQ(s->next_seq(true), 1);
}

TEST(CtlState, StatusMessageShowsTheFinishOnlyOnceFinished) {
    clock_reset restore;
    uclock::use_stepped();
    ctl_statep s = new_state("W9");
    s->set_flags(ctl_state::flag_snapup, true);
    ctl_messagep progress = msg(type::status_get, "1/2/90");
    s->set_last_progress(progress);
    uclock::step(3 * uclock::ns_per_sec);

    ctl_messagep st = s->status_message();
    EXPECT_EQ(st->gettype(), type::workorder_status);
    EXPECT_FALSE(st->getack());
    EXPECT_EQ(st->getattr(attr::work).to_std_string(), "snapup");
    EXPECT_EQ(st->getwid().id().to_std_string(), "W9");
    EXPECT_EQ(st->getdurationattr(attr::cumlative_duration), 3 * datetime::units_per_second);
    EXPECT_FALSE(st->hasattr(attr::finishUTC));
    EXPECT_FALSE(st->hasattr(attr::exitcode));
    EXPECT_FALSE(st->hasattr(attr::errormessage));
    ASSERT_EQ(st->children().size(), 1u);

    s->set_flags(ctl_state::flag_restore, true);
    s->set_finished(datetime::now(), 7, ustring("broken"));
    st = s->status_message();
    EXPECT_EQ(st->getattr(attr::work).to_std_string(), "restore");
    EXPECT_EQ(st->getintattr(attr::exitcode), 7);
    EXPECT_EQ(st->getattr(attr::errormessage).to_std_string(), "broken");
    EXPECT_TRUE(st->hasattr(attr::finishUTC));
    EXPECT_TRUE(s->is_finished());
}

TEST(CtlState, ProgressRequestsAreFirstInFirstOutAndSignalled) {
    ctl_statep s = new_state();
    waitqueue waiter;
    s->set_progress_waiter(&waiter);
    s->push_progress_request(msg(type::progress_request, "1/2/100"));
    s->push_progress_request(msg(type::progress_request, "1/2/101"));
    EXPECT_EQ(waiter.size(), 2u);
    EXPECT_EQ(s->pop_progress_request()->getmid().to_std_string(), "1/2/100");
    EXPECT_EQ(s->pop_progress_request()->getmid().to_std_string(), "1/2/101");
    EXPECT_FALSE(s->pop_progress_request());
    s->set_progress_waiter(nullptr);
}

}  // namespace
