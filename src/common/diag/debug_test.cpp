#include "diag/debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "diag/uexception.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A small catalogue: codes 3 and 9904 and 40001 carry texts; 5 and 6 are free.
struct test_catalogue {
    std::vector<const char*> t1 = std::vector<const char*>(20, nullptr);
    std::vector<const char*> t2 = std::vector<const char*>(15003, nullptr);
    debug::catalogue cat;
    test_catalogue() {
        t1[0] = "No error";
        t1[3] = "Something failed %s";
        t1[6] = "#free";
        t1[7] = "Said twice";
        t2[9904 - 5000] = "Cannot create log %s";
        t2[9905 - 5000] = "Said twice";
        t2[15001] = "Forty thousand one";
        cat = {t1.data(), t1.size(), t2.data(), t2.size()};
    }
};

// A context of its own, installed as the current one, whose lines are captured without the
// time stamp and thread name.
class DebugTest : public testing::Test {
protected:
    DebugTest() {
        old_cat_ = debug::set_catalogue(&cat_.cat);
        d_ = std::make_unique<debug>("test", false, false, true);
        d_->no_console_echo = true;
        d_->set_line_callback(&DebugTest::capture, this);
        old_ = debug::set_current(d_.get());
    }
    ~DebugTest() override {
        d_->set_line_callback(nullptr, nullptr);
        debug::set_current(old_);
        debug::set_catalogue(old_cat_);
        debug::error_sender = nullptr;
    }

    static void capture(void* user, unsigned flags, const char* text, size_t len) {
        auto* self = static_cast<DebugTest*>(user);
        std::string line(text, len);
        self->raw_.push_back(line);
        // "stamp [thread] prefix message\n"
        size_t p = line.find("]  ");
        std::string msg = p == std::string::npos ? line : line.substr(p + 3);
        if (!msg.empty() && msg.back() == '\n') msg.pop_back();
        self->lines_.push_back(msg);
    }

    test_catalogue cat_;
    const debug::catalogue* old_cat_ = nullptr;
    std::unique_ptr<debug> d_;
    debug* old_ = nullptr;
    std::vector<std::string> lines_;
    std::vector<std::string> raw_;
};

struct split_case {
    const char* fmt;
    unsigned code;
    const char* rest;
    bool braces;
};

TEST_F(DebugTest, SplitCodeReadsBracketsOrTheCatalogue) {
    const split_case cases[] = {
        {"<1234>text", 1234, "text", false},
        {"{1234}text", 1234, "text", true},
        {"<12>", 12, "", false},
        {"<1>", 0, "<1>", false},  // three bytes: looked up whole
        {"<0000>zero", 0, "zero", false},
        {"<00x0>odd", 0, "<00x0>odd", false},
        {"<abc>x", 0, "<abc>x", false},
        {"Cannot create log %s", 9904, "Cannot create log %s", false},
        {"CANNOT create LOG %s\n", 9904, "CANNOT create LOG %s\n", false},
        {"Said twice", 9905, "Said twice", false},  // the later code wins
        {"not catalogued", 0, "not catalogued", false},
    };
    for (const auto& c : cases) {
        const char* rest = nullptr;
        bool braces = !c.braces;
        EXPECT_EQ(debug::split_code(d_.get(), c.fmt, &rest, &braces), c.code) << c.fmt;
        EXPECT_STREQ(rest, c.rest) << c.fmt;
        EXPECT_EQ(braces, c.braces) << c.fmt;
    }
    const char* rest = nullptr;
    EXPECT_EQ(debug::split_code(nullptr, "<1234>x", &rest, nullptr), 0u);
    EXPECT_STREQ(rest, "<1234>x");
}

TEST_F(DebugTest, EntryPointsWriteTheirLineForms) {
    debug::error(d_.get(), "<1234>bad %d", 5);
    debug::error(d_.get(), "plain %s", "err");
    debug::warning(d_.get(), "plain %s", "warn");
    debug::warning(d_.get(), "Cannot create log %s", "x.log");
    debug::warning_code(d_.get(), 3, "disk");
    debug::info(d_.get(), "<5008>Logging to %s", "f");
    debug::info_code(d_.get(), 40001);
    debug::fatal(d_.get(), "fatal %d", 1);  // returns with the default switches
    debug::internal_error(d_.get(), "inner");
    debug::log(d_.get(), "dialect %I64d %ws %lu", static_cast<int64_t>(1) << 40, u"wide", 7u);
    EXPECT_THAT(lines_, ElementsAre("ERROR: <1234> bad 5", "ERROR: <0001> plain err",
                                    "WARN: <0000> plain warn", "WARN: <9904> Cannot create log x.log",
                                    "WARN: <0003> Something failed disk", "<5008> Logging to f",
                                    "<40001> Forty thousand one", "FATAL ERROR: <0001> fatal 1",
                                    "INTERNAL ERROR: <0001> inner",
                                    "dialect 1099511627776 wide 7"));
    EXPECT_EQ(debug::error_count(d_.get()), 4);
    EXPECT_EQ(debug::warning_count(d_.get()), 3);
}

TEST_F(DebugTest, LineLayoutKeepsLiteralPartsLiteral) {
    d_->line_tag = "{P7} ";
    d_->line_prefix = "%s";
    debug::log(d_.get(), "hello %d", 3);
    debug::log(d_.get(), "ends\n");
    ASSERT_EQ(raw_.size(), 2u);
    EXPECT_THAT(raw_[0], testing::MatchesRegex(
                             "[0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{5} "
                             "\\{P7\\} \\[test\\] %s hello 3\n"));
    EXPECT_THAT(raw_[1], testing::EndsWith(" ends\n"));
    EXPECT_THAT(raw_[1], testing::Not(testing::EndsWith("\n\n")));

    std::thread([&] {
        debug::thread_started(d_.get(), nullptr, "a%sb", 1, true);
        debug::log(d_.get(), "from thread");
        debug::thread_finished(d_.get(), true);
    }).join();
    EXPECT_THAT(raw_.back(), HasSubstr("[a%sb]"));
}

TEST_F(DebugTest, TraceLinesFollowTheDebugSwitch) {
    d_->debug_lines = false;
    debug::log(d_.get(), "hidden");
    debug::log(d_.get(), "|shown");
    debug::log_held(d_.get(), "held hidden");
    EXPECT_THAT(lines_, ElementsAre("|shown"));
}

TEST_F(DebugTest, PendingTextIsWrittenOnceThenEmptied) {
    debug::flush_pending_text(d_.get());  // nothing held: nothing written
    EXPECT_TRUE(lines_.empty());
    debug::hold_pending_text("100% held <line>");  // written as text, not as a format
    debug::flush_pending_text(d_.get());
    debug::flush_pending_text(d_.get());
    EXPECT_THAT(lines_, ElementsAre("100% held <line>"));
    d_->debug_lines = false;  // written like any trace line: only while debug output is on
    debug::hold_pending_text("quiet");
    debug::flush_pending_text(d_.get());
    d_->debug_lines = true;
    debug::flush_pending_text(d_.get());  // the text was taken by the flush before
    EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(DebugTest, HeldLinesComeOutNewestFirst) {
    struct mem_sink : debug::sink {
        std::vector<std::string>* out;
        void write_text(const char* t, size_t n) override { out->emplace_back(t, n); }
    };
    std::vector<std::string> written;
    auto* s = new mem_sink;
    s->out = &written;
    delete d_->set_debug_sink(s);
    debug::log_held(d_.get(), "first");
    debug::log_held(d_.get(), "second");
    EXPECT_TRUE(written.empty());
    debug::flush_held(d_.get());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_THAT(written[0], testing::EndsWith(" second\n"));
    EXPECT_THAT(written[1], testing::EndsWith(" first\n"));
    debug::flush_held(d_.get());
    EXPECT_EQ(written.size(), 2u);
}

TEST_F(DebugTest, RepeatLimitSuppressesPerCode) {
    debug::set_error_counting(d_.get(), true, 3);
    for (int i = 0; i < 4; ++i) debug::error(d_.get(), "<77>again %d", i);
    debug::error(d_.get(), "<78>other");
    for (int i = 0; i < 4; ++i) debug::warning(d_.get(), "<79>warned");
    EXPECT_THAT(lines_,
                ElementsAre("ERROR: <0077> again 0", "ERROR: <0077> again 1",
                            "ERROR: <0077> again 2 - Message reported 3 times, further occurences "
                            "will be suppressed",
                            "ERROR: <0078> other", "WARN: <0079> warned", "WARN: <0079> warned",
                            "WARN: <0079> warned - Message reported 3 times, further occurences "
                            "will be suppressed"));
    EXPECT_STREQ(debug::error_counts_text(d_.get(), false).c_str(), "77(4), 78");
    EXPECT_STREQ(debug::error_counts_text(d_.get(), true).c_str(), "79(4)");
    EXPECT_EQ(debug::error_count(d_.get()), 4);

    debug::set_error_counting(d_.get(), false, 0);
    EXPECT_EQ(debug::count_error(d_.get(), 77), 0);
    EXPECT_STREQ(debug::error_counts_text(d_.get(), false).c_str(), "");
}

TEST_F(DebugTest, DowngradedCodesAreWarnings) {
    stringlist codes;
    codes.append("77");
    codes.append("x7");
    debug::set_downgrade_codes(d_.get(), codes);
    debug::error(d_.get(), "<77>boom %s", "now");
    EXPECT_THAT(lines_, ElementsAre("ERROR: <7792> Downgrade error-code list must be in decimal value",
                                    "WARN: <0077> boom now"));
    EXPECT_EQ(debug::error_count(d_.get()), 1);
    EXPECT_EQ(debug::warning_count(d_.get()), 1);
}

TEST_F(DebugTest, ErrorTextMapsBothTables) {
    EXPECT_STREQ(debug::error_text(d_.get(), 3), "Something failed %s");
    EXPECT_STREQ(debug::error_text(d_.get(), 5), "");
    EXPECT_STREQ(debug::error_text(d_.get(), 9904), "Cannot create log %s");
    EXPECT_STREQ(debug::error_text(d_.get(), 40001), "Forty thousand one");
    EXPECT_STREQ(debug::error_text(d_.get(), 0), "(No Error Message)");
    EXPECT_STREQ(debug::error_text(d_.get(), 20000), "(No Error Message)");
    EXPECT_STREQ(debug::error_text(d_.get(), 40003), "(No Error Message)");
    EXPECT_STREQ(debug::error_text(nullptr, 3), "(No Error Message - this == NULL)");
}

TEST_F(DebugTest, AssertionsLogOrThrowForRegisteredFiles) {
    debug::assert_check(d_.get(), true, "never", "x.cpp", 1);
    QV_ASSERT(1 == 2);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_THAT(lines_[0], testing::StartsWith("INTERNAL ERROR: <0001> assert error (1 == 2), "));
    EXPECT_THAT(lines_[0], HasSubstr("debug_test.cpp line "));

    EXPECT_TRUE(debug::addsrcfileexception(d_.get(), "C:\\src\\Message.cpp", 10));
    EXPECT_FALSE(debug::addsrcfileexception(d_.get(), "message.CPP", 11));
    EXPECT_EQ(debug::srcfile_exception_code(d_.get(), "MESSAGE.cpp"), 10);
    lines_.clear();
    try {
        debug::assert_check(d_.get(), false, "refcount >= 0", "message.cpp", 3460);
        FAIL() << "no exception";
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 10u);
    }
    EXPECT_THAT(lines_, ElementsAre("ERROR: <0001> assert exception (refcount >= 0), message.cpp line 3460"));

    EXPECT_TRUE(debug::delsrcfileexception(d_.get(), "message.cpp"));
    EXPECT_FALSE(debug::delsrcfileexception(d_.get(), "message.cpp"));
    EXPECT_EQ(debug::srcfile_exception_code(d_.get(), "message.cpp"), 1);
}

TEST_F(DebugTest, OnlyTheFirst99ErrorsReachTheSender) {
    static int sent;
    sent = 0;
    debug::error_sender = [](debug*, const char*, const char*, va_list) { ++sent; };
    for (int i = 0; i < 150; ++i) debug::error(d_.get(), "e");
    EXPECT_EQ(sent, 99);
}

TEST_F(DebugTest, ErrorWhileWritingAnErrorIsRefused) {
    debug::error_sender = [](debug* d, const char*, const char*, va_list) { debug::error(d, "inner"); };
    testing::internal::CaptureStderr();
    debug::error(d_.get(), "outer");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(lines_, ElementsAre("ERROR: <0001> outer"));
    EXPECT_THAT(err, HasSubstr("doerror_low recursion detected\n"));
}

TEST_F(DebugTest, ThreadLinesAnnounceStartAndFinish) {
    d_->thread_lines = true;
    std::thread([&] {
        debug::thread_started(d_.get(), nullptr, "test.worker", 2, false);
        EXPECT_EQ(debug::thread_record(d_.get())->thread_number, 2);
        debug::thread_finished(d_.get(), false);
        EXPECT_EQ(debug::thread_record(d_.get()), nullptr);
    }).join();
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_THAT(lines_[0], testing::MatchesRegex("Startup, pid=[0-9]+ tid=2 stack=.* td=.*"));
    EXPECT_EQ(lines_[1], "Thread finished test.worker");
}

TEST(DebugWithoutContext, LinesGoToStandardError) {
    testing::internal::CaptureStderr();
    debug::log(nullptr, "trace %d", 1);
    debug::error(nullptr, "<55>err");
    debug::warning(nullptr, "warn");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "trace 1\nERROR: <0001> <55>err\nWARN: <0000> warn\n");
}

TEST(DebugDeathTest, StoppingErrorsEndTheProcess) {
    EXPECT_EXIT(debug::fatal(nullptr, "boom %d", 7), testing::ExitedWithCode(1),
                "FATAL ERROR: <0001> boom 7");
    EXPECT_EXIT(debug::internal_error(nullptr, "inner"), testing::ExitedWithCode(1),
                "FATAL ERROR: <0001> inner");
    EXPECT_EXIT(
        {
            debug d("t", false, false, true);
            d.stop_on_internal = true;
            QV_ASSERT_CTX(&d, false);
        },
        testing::ExitedWithCode(1), "FATAL ERROR: <0001> assert error \\(false\\)");
    EXPECT_EXIT(
        {
            debug d("t", false, false, true);
            d.stop_on_fatal = true;
            d.no_handlers = true;
            debug::fatal(&d, "down");
        },
        testing::KilledBySignal(SIGABRT), "FATAL ERROR: <0001> down");
}

}  // namespace
