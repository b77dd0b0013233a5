#include "logs/diagsvc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/fileref.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "util/hashcode.h"

namespace {

struct counting_sender : basedbmsgsender {
    int sends = 0;
    std::string last_name, last_data;
    void send(int, const ustring& name, const std::vector<xml_messagep>& m, int64_t, int64_t) override {
        ++sends;
        last_name = name.c_str();
        if (!m.empty()) last_data = m[0]->value.c_str();
    }
    void send_text(int, const ustring&, int) override {}
};

TEST(MessageSender, NothingWithoutASenderAndOnlyTheFirst99Errors) {
    log_capture log;
    debug::error(debug::current(), "<0010>before any sender");  // no sender: nothing fails
    auto* s = new counting_sender;
    basedbmsgsenderref before = diagsvc::install_sender(basedbmsgsenderref(s));
    for (int i = 0; i < 120; ++i) debug::error(debug::current(), "<0011>error %d", i);
    EXPECT_EQ(s->sends, 98);  // errors 2 .. 99 of this context
    EXPECT_EQ(s->last_name, "ERROR");
    EXPECT_EQ(s->last_data, "error 97");
    diagsvc::install_sender(before);
}

TEST(FileRanking, KeepsTheBestAndRaisesTheThreshold) {
    log_capture log;
    diagsvc::reset_topfiles();
    for (double score : {5.0, 1.0, 7.0, 3.0, 2.0})
        diagsvc::filelog(debug::current(), score, 3, "f%.0f\n", score);
    fileref list = diagsvc::get_topfiles(debug::current(), 3, 0);
    std::string text(reinterpret_cast<const char*>(list.getconstbuf()), list.size());
    EXPECT_EQ(text, std::string("<filestats maxfiles=\"3\" threshold=\"0\" files=\"3\" candidates=\"5\" inserted=\"4\">\n"
                            "f7\nf5\nf3\n</filestats>\n"));
    EXPECT_EQ(log.count("f2"), 1);  // traced though not ranked
    diagsvc::reset_topfiles();
}

TEST(RandomChunks, SizesLimitAndReuse) {
    log_capture log;
    diagsvc::reset_randchunk();
    fileref f;
    hashcode h1, h2;
    ASSERT_TRUE(diagsvc::randchunk(f, h1, 3, 100, 100, 1));
    EXPECT_LE(f.size(), 100u);
    EXPECT_EQ(f.size() % 4, 0u);
    uint32_t size1 = f.size();
    ASSERT_TRUE(diagsvc::randchunk(f, h2, 3, 100, 100, 1));
    EXPECT_EQ(f.size(), size1);
    EXPECT_TRUE(h1 == h2);
    EXPECT_TRUE(h2 == f.hash());
    EXPECT_TRUE(diagsvc::randchunk(f, h2, 3, 100, 100, 1));
    EXPECT_FALSE(diagsvc::randchunk(f, h2, 3, 100, 100, 1));
    EXPECT_EQ(log.count("reuse initialized"), 1);
    diagsvc::reset_randchunk();
}

TEST(TraceSelection, SetAndSampling) {
    hashcode h;
    h.data()[19] = 0x01;  // last word 0x01000000
    diagsvc::trace_clear();
    EXPECT_FALSE(diagsvc::trace_selected(h));
    diagsvc::trace_add(h);
    EXPECT_TRUE(diagsvc::trace_selected(h));
    diagsvc::trace_remove(h);
    EXPECT_FALSE(diagsvc::trace_selected(h));
    diagsvc::trace_sampling(100);  // 1 %: threshold 42949672
    EXPECT_TRUE(diagsvc::trace_selected(h));
    h.data()[19] = 0x80;
    EXPECT_FALSE(diagsvc::trace_selected(h));
    diagsvc::trace_clear();
}

TEST(MemDiffBounds, EqualBuffersAndBadSizes) {
    log_capture log;
    char a[8] = {}, b[8] = {};
    int lo = -1, hi = -1;
    EXPECT_EQ(diagsvc::memdiffbounds(debug::current(), a, b, 8, lo, hi), 1);
    EXPECT_EQ(lo, 6);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(diagsvc::memdiffbounds(debug::current(), a, b, 0, lo, hi), 0);
    EXPECT_EQ(diagsvc::memdiffbounds(debug::current(), a, b, -1, lo, hi), -1);
    EXPECT_EQ(log.count("incomprehensible"), 1);
}

TEST(DiagServices, PauseTimerCountersAndRangeError) {
    log_capture log;
    uclock::use_stepped();
    diagsvc::pause_begin(10);
    EXPECT_TRUE(diagsvc::pause_active());
    uclock::step(11 * uclock::ns_per_sec);
    bool timed_out = false;
    diagsvc::with_pause([](diagsvc::pause_state& p, void* u) { *static_cast<bool*>(u) = p.timed_out(); }, &timed_out);
    EXPECT_TRUE(timed_out);
    diagsvc::with_pause([](diagsvc::pause_state& p, void*) { p.request_resume(); }, nullptr);
    EXPECT_FALSE(diagsvc::pause_active());
    diagsvc::pause_end();
    EXPECT_FALSE(diagsvc::with_pause([](diagsvc::pause_state&, void*) {}, nullptr));

    diagsvc::optimer t{"op", 5.0, 2};
    diagsvc::optimer_done(debug::current(), t, 1.0);
    diagsvc::optimer_done(debug::current(), t, 1.0);  // every 2nd run
    diagsvc::optimer_done(debug::current(), t, 6.0);  // above the threshold
    EXPECT_EQ(log.count("op elapsed="), 2);
    EXPECT_EQ(log.count("op elapsed=6.000 total=8.000 count=3 average=2.667"), 1);
    uclock::reset();

    diagsvc::reset_file_counters();
    diagsvc::file_opened(100);
    diagsvc::file_opened(50);
    diagsvc::file_closed(100);
    auto c = diagsvc::get_file_counters();
    EXPECT_EQ(c.maxfile, 2);
    EXPECT_EQ(c.maxbyte, 150);
    EXPECT_EQ(c.curfile, 1);
    EXPECT_EQ(c.curbyte, 50);
    diagsvc::reset_file_counters();

    bool ok = true;
    diagsvc::range_error(debug::current(), "slots", 12, 10, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("slots value = 12 out of range 0 .. 10"), 1);
}

}  // namespace
