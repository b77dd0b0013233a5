#include "logs/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "logs/catalogue.h"
#include "logs/diagsvc.h"
#include "logs/logfile.h"
#include "flags/flagclasses.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "platform/uclock.h"
#include "testing/flag_table.h"
#include "testing/temp_dir.h"
#include "testing/tz_scope.h"
#include "util/arglist.h"
#include "util/exitcodes.h"

namespace {

std::string contents(FILE* f) {
    fflush(f);
    std::string s;
    rewind(f);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

// 2026-01-02 03:04:05 UTC
constexpr int64_t fixed_wall = 1767323045LL * uclock::ns_per_sec;

class Output : public testing::Test {
protected:
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(fixed_wall);
        old_debug_ = debug::set_current(&d_);
        d_.no_console_echo = true;
        out_ = tmpfile();
        err_ = tmpfile();
        o_.set_console_streams(out_, err_);
        old_ = output::set_current(&o_);
    }
    void TearDown() override {
        o_.end_log();
        output::set_current(old_);
        debug::set_current(old_debug_);
        debug::set_catalogue(old_cat_);
        fclose(out_);
        fclose(err_);
        uclock::reset();
        RunStage::reset();
    }
    std::string err() { return contents(err_); }
    std::string out() { return contents(out_); }

    tz_scope tz_{"UTC"};
    temp_dir dir_;
    const debug::catalogue* old_cat_ = msgcat::install();  // before the context reads it
    debug d_{"prog", false, false, true};
    debug* old_debug_ = nullptr;
    output o_{"prog"};
    output* old_ = nullptr;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

TEST_F(Output, ClassesLabelsCodesAndStreams) {
    o_.message(output::ERROR, "Cannot create log %s", "x.log");  // catalogued: code 9904
    o_.message(output::ERROR, "{9904}Cannot create log %s", "y.log");
    o_.message(output::WARNING, "not catalogued");
    o_.message(output::PLAIN, "plain %d", 4);
    EXPECT_EQ(err(),
              "prog Error <9904>: Cannot create log x.log\n"
              "prog Error {9904}: Cannot create log y.log\n"
              "prog Warning <0000>: not catalogued\n");
    EXPECT_EQ(out(), "plain 4\n");
    EXPECT_EQ(o_.count(output::ERROR), 2);
}

TEST_F(Output, LevelsIndentAndSwitchOffBeforeFormatting) {
    o_.set_level(output::INFO, 3);
    o_.message_indented(output::INFO, 3, "<0042>deep");
    o_.message_indented(output::INFO, 4, "<0042>%s", reinterpret_cast<const char*>(1));  // never formatted
    o_.set_level(output::INFO, 0);
    o_.message(output::INFO, "<0042>off");
    EXPECT_EQ(err(), "prog Info <0042>: - - deep\n");
    EXPECT_EQ(o_.count(output::INFO), 1);
}

TEST_F(Output, InformationalLevelSwitchesClassesOnUpToIt) {
    const std::pair<int, std::vector<int>> cases[] = {
        {1, {1, 1, 0, 0, 0, 0, 0, 0}}, {4, {1, 1, 1, 1, 1, 0, 0, 0}}, {-1, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const auto& [n, want] : cases) {
        o_.set_class_level(output::STATS, 7);
        o_.set_informational_level(n);
        for (int c = 0; c < output::classes; ++c) EXPECT_EQ(o_.level(c), want[static_cast<size_t>(c)]) << n << " " << c;
    }
}

TEST_F(Output, LevelTableSettingsAndOptionByte) {
    o_.set_informational_level(7);
    o_.record7_fill(3, 0, 2, 1, 5, 0, 4);
    const int want[] = {3, 0, 2, 1, 5, 0, 4, 0};  // class 7 is switched off by the fill
    for (int c = 0; c < output::classes; ++c) EXPECT_EQ(o_.level(c), want[c]) << c;
    EXPECT_TRUE(o_.enabled(output::FATAL, 3));
    EXPECT_FALSE(o_.enabled(output::ERROR));
    EXPECT_EQ(o_.levels_clear(output::WARNING), output::WARNING);
    EXPECT_EQ(o_.level(output::WARNING), 0);
    EXPECT_EQ(o_.level(output::INFO), 1);  // its neighbours keep theirs
    EXPECT_EQ(o_.level(output::FATAL), 3);
    EXPECT_EQ(o_.levels_clear(8), 8);  // out of range: nothing changes
    EXPECT_EQ(o_.levels_clear(-1), -1);
    for (int c = 0; c < output::classes; ++c) EXPECT_EQ(o_.level(c), c == 2 ? 0 : want[c]) << c;

    o_.set_settings(-7, 0x12345678);
    EXPECT_EQ(o_.setting(0), -7);
    EXPECT_EQ(o_.setting(1), 0x12345678);
    EXPECT_EQ(o_.setting(2), 0);
    for (int v : {0, 1, 128, 255}) {
        o_.set_option_byte(static_cast<uint8_t>(v));
        EXPECT_EQ(o_.option_byte(), v);  // never negative
    }
}

struct echoing {
    output* o;
    std::vector<std::string> lines;
};

void echo_back(void* user, int cls, int, bool, const char* line) {
    auto* e = static_cast<echoing*>(user);
    e->lines.push_back(std::to_string(cls) + ":" + line);
    e->o->message(output::INFO, "<0007>echo of %s", line);  // on the same channel, same thread
}

TEST_F(Output, CallbackMayWriteOnItsOwnChannelWithoutComingBack) {
    echoing e{&o_, {}};
    void* old_user = &e;
    EXPECT_EQ(o_.set_callback(&echo_back, &e, &old_user), nullptr);
    EXPECT_EQ(old_user, nullptr);
    o_.message(output::WARNING, "<0001>first");
    o_.message(output::WARNING, "<0001>second");
    EXPECT_EQ(o_.set_callback(nullptr, nullptr, &old_user), &echo_back);
    EXPECT_EQ(old_user, &e);
    o_.message(output::WARNING, "<0001>third");
    ASSERT_EQ(e.lines.size(), 2u);  // the echoes did not come back; the callback stayed registered
    EXPECT_NE(e.lines[0].find("2:"), std::string::npos);
    EXPECT_NE(e.lines[0].find("first"), std::string::npos);
    EXPECT_NE(e.lines[1].find("second"), std::string::npos);
    std::string console = err() + out();
    EXPECT_NE(console.find("echo of"), std::string::npos) << console;
    EXPECT_EQ(console.find("third"), console.rfind("third")) << console;
}

TEST_F(Output, CombinedCountsAddTheContextsCountsToTheChannels) {
    int w = -1, e = -1, f = -1;
    debug::combined_counts(&d_, o_, &w, &e, &f);
    EXPECT_EQ(std::vector<int>({w, e, f}), std::vector<int>({0, 0, 0}));
    debug::warning(&d_, "<0011>dw");
    debug::error(&d_, "<0012>de1");
    debug::error(&d_, "<0013>de2");
    o_.message(output::WARNING, "<0001>w1");
    o_.message(output::WARNING, "<0001>w2");
    o_.message(output::WARNING, "<0001>w3");
    o_.message(output::ERROR, "<0002>e");
    o_.fatal("<0003>f");
    debug::combined_counts(&d_, o_, &w, &e, &f);
    EXPECT_EQ(w, debug::warning_count(&d_) + 3);
    EXPECT_EQ(e, debug::error_count(&d_) + 1 + 1);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(debug::warning_count(&d_), 1);
    EXPECT_GE(debug::error_count(&d_), 2);
}

TEST_F(Output, ConsoleTimeStampAndNoStdout) {
    o_.set_console_timestamp(true);
    o_.message(output::WARNING, "<0005>stamped");
    o_.message(output::PLAIN, "plain stays bare");
    o_.set_console(false);
    o_.message(output::WARNING, "<0005>not shown");
    EXPECT_EQ(err(), "2026-01-02 03:04:05 prog Warning <0005>: stamped\n");
    EXPECT_EQ(out(), "plain stays bare\n");
    EXPECT_EQ(o_.count(output::WARNING), 2);  // counted though the console is off
    o_.set_console(true);
    o_.set_console_timestamp(false);
    o_.message(output::STAMPED, "own layout %d", 6);  // the main thread's name is the program's
    EXPECT_EQ(err(), "2026-01-02 03:04:05 prog Warning <0005>: stamped\n"
                     "2026/01/02-03:04:05.00000 [prog]  own layout 6\n");
}

TEST_F(Output, FatalIsWrittenWhenSwitchedOffAndAbortsTheRun) {
    o_.set_level(output::FATAL, 0);
    o_.fatal("<7000>stop now\n");
    EXPECT_EQ(err(), "prog FATAL <7000>: stop now\n");
    EXPECT_EQ(RunStage::exit_code(), EXIT_ABORT);
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
}

// A program that keeps a run stage of its own: the abort of a fatal message must reach it.
class own_stage_app : public uapp {
public:
    struct stage : RunStage {
        uint32_t code = EXIT_OK;
        bool final = false;
        bool startTermination(uint32_t exit_code, const char*, bool) override {
            code = exit_code;
            return true;
        }
        bool setStageFinal(const char*, bool) override { return final = true; }
    };
    own_stage_app() : uapp("qvhypervvss", 1) {}
    RunStage& runstage() override { return own; }
    uint32_t run() override {
        output::current()->fatal("<7000>stop now\n");
        const bool seen = own.code == EXIT_ABORT && own.final;
        const bool process_untouched = RunStage::exit_code() == EXIT_OK && RunStage::stage() == RSTAGE_RUNNING;
        return seen && process_untouched ? EXIT_OK : EXIT_MISC;
    }
    stage own;
};

TEST(OutputDeathTest, FatalAbortsTheApplicationsRunStage) {
    EXPECT_EXIT(
        {
            uint32_t code;
            {
                own_stage_app app;
                code = app.saferun(false);
            }
            uapp::exit_process(code);
        },
        ::testing::ExitedWithCode(0), "stop now");
}

TEST_F(Output, RepeatSuppressionFollowsTheDebugContextsLimit) {
    debug::set_error_counting(&d_, true, 2);
    for (int i = 0; i < 4; ++i) o_.message(output::ERROR, "<0500>again");
    o_.message(output::ERROR, "<0501>other");
    EXPECT_EQ(err(),
              "prog Error <0500>: again\n"
              "prog Error <0500>: again - Message reported 2 times, further occurences will be suppressed.\n"
              "prog Error <0501>: other\n");
    EXPECT_EQ(o_.count(output::ERROR), 5);
    xml_messagep sum = o_.error_summary();
    EXPECT_EQ(sum->getattr("errors"), ustring("5"));
    ASSERT_EQ(sum->children.size(), 2u);
    EXPECT_EQ(sum->children[0]->getattr("code"), ustring("500"));
    EXPECT_EQ(sum->children[0]->getattr("count"), ustring("4"));
    debug::set_error_counting(&d_, false, 0);
}

TEST_F(Output, DowngradedCodesBecomeWarnings) {
    std::string_view codes[] = {"0600"};
    debug::set_downgrade_codes(&d_, codes);
    o_.message(output::ERROR, "<0600>soft");
    EXPECT_EQ(err(), "prog Warning <0600>: soft\n");
    EXPECT_EQ(o_.count(output::WARNING), 1);
    EXPECT_EQ(o_.count(output::ERROR), 0);
}

TEST_F(Output, LogFileHeaderStampedLinesAndTrailerCounts) {
    std::string name = dir_.file("prog.log");
    ASSERT_TRUE(o_.start_log(name.c_str(), false, false));
    o_.message(output::WARNING, "<0001>w");
    o_.message(output::ERROR, "<0002>e1");
    o_.message(output::ERROR, "<0002>e2");
    o_.fatal("<0003>f\n");
    o_.message(output::PLAIN, "unstamped");
    o_.set_time(0, 2);
    o_.message(output::INFO, "<0004>utc form");
    EXPECT_TRUE(o_.end_log());
    std::string log = dir_.read("prog.log");
    size_t header = log.find("<logheader ");
    ASSERT_EQ(header, 0u) << log.substr(0, 300);
    EXPECT_NE(log.find("process_id=\"prog\""), std::string::npos);
    EXPECT_NE(log.find("version=\"7.2.101-32\""), std::string::npos);
    EXPECT_NE(log.find(" START prog log 2026-01-02 03:04:05 UTC  [1.0 "), std::string::npos) << log;
    EXPECT_NE(log.find("\n2026-01-02 03:04:05 prog Warning <0001>: w\n"), std::string::npos);
    EXPECT_NE(log.find("\nunstamped\n"), std::string::npos);
    EXPECT_NE(log.find("\n2026/01/02-03:04:05.00000 prog Info <0004>: utc form\n"), std::string::npos) << log;
    EXPECT_NE(log.find("----- END prog log 2026-01-02 03:04:05 UTC  (1 warning, 3 errors, 1 fatal error)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::string(104, '-'), log.substr(log.size() - 106, 104));
}

TEST_F(Output, RefusedOrMissingLogNamesWarnAndOpenNothing) {
    EXPECT_FALSE(o_.start_log("", false, false));
    EXPECT_FALSE(o_.start_log((dir_.path() + "/../escape.log").c_str(), false, false));
    EXPECT_EQ(err(),
              "prog Warning <9905>: No log filename specified.\n"
              "prog Warning <9904>: Cannot create log " + dir_.path() + "/../escape.log\n");
    EXPECT_FALSE(o_.log_started());
}

TEST_F(Output, TemporaryLogIsDeletedAtItsEnd) {
    ASSERT_TRUE(o_.start_log(dir_.file("tmp.log").c_str(), false, true));
    EXPECT_TRUE(dir_.exists("tmp.log"));
    o_.end_log();
    EXPECT_FALSE(dir_.exists("tmp.log"));
}

TEST_F(Output, RotationCyclesThroughCountNamesAtMostHourly) {
    ASSERT_TRUE(o_.start_log(dir_.file("prog.log").c_str(), false, false));
    o_.set_rotation(1, 2);
    std::string big(700 * 1024, 'x');
    std::vector<std::set<std::string>> seen;
    for (int round = 0; round < 4; ++round) {
        o_.message(output::PLAIN, "%s", big.c_str());
        o_.message(output::PLAIN, "%s", big.c_str());  // past 1 MiB: rotates unless within the hour
        std::set<std::string> names;
        for (const char* n : {"prog_0.log", "prog_1.log", "prog_2.log"})
            if (dir_.exists(n)) names.insert(n);
        seen.push_back(names);
        o_.message(output::PLAIN, "%s", big.c_str());  // within the hour: no rotation
        uclock::step(3601 * uclock::ns_per_sec);
    }
    EXPECT_EQ(seen[0], (std::set<std::string>{"prog_0.log"}));
    EXPECT_EQ(seen[1], (std::set<std::string>{"prog_0.log", "prog_1.log"}));
    EXPECT_EQ(seen[2], (std::set<std::string>{"prog_0.log", "prog_1.log"}));  // index 2 never used
    EXPECT_NE(dir_.read("prog_0.log").find("----- ROTATE prog log"), std::string::npos);
    EXPECT_NE(dir_.read("prog.log").find("ROTATE prog log"), std::string::npos);
}

// A test sender that keeps what it is given.
struct keeping_sender : basedbmsgsender {
    std::vector<std::string> texts;
    void send(int, const ustring& name, const std::vector<xml_messagep>&, int64_t, int64_t) override {
        texts.push_back(std::string("send:") + name.c_str());
    }
    void send_text(int, const ustring& text, int) override { texts.push_back(text.c_str()); }
};

TEST_F(Output, SecretsMaskedAtTheirSourceReachNoChannel) {
    auto* s = new keeping_sender;
    basedbmsgsenderref hold(s);
    basedbmsgsenderref before = diagsvc::install_sender(hold);
    std::vector<std::string> cb;
    o_.set_callback([](void* u, int, int, bool, const char* line) {
        static_cast<std::vector<std::string>*>(u)->push_back(line);
    }, &cb);
    ASSERT_TRUE(o_.start_log(dir_.file("m.log").c_str(), true, false));

    // Real secrets: a password given to a secret flag and a ticket handed to a started program.
    const std::string password = "Pa55-w0rd-real", ticket = "TICKET-4711-real";
    ustring pw;
    test_flag_table flags;
    flags.addflag(new hiddenstringflag(&pw, "password", "p", 2, ""));
    flags.parse({("--password=" + password).c_str()});
    ASSERT_EQ(pw.to_std_string(), password);
    arglist child;
    child.exename("qvtar");
    child.addstringflag("ticket", ticket.c_str(), true);

    o_.message(output::ERROR, "<0700>Login ERROR for %s password=%s", "admin", flags.find("password")->getvalue().c_str());
    o_.message(output::ERROR, "<0702>Started %s", child.tostring().c_str());
    o_.message(output::INFO, "<0703>Command line %s", flags.command_line().c_str());
    debug::error(&d_, "<0701>password=%s", flags.find("password")->getvalue().c_str());
    o_.end_log();
    diagsvc::install_sender(before);
    std::string log = dir_.read("m.log"), console = err();
    ASSERT_EQ(cb.size(), 3u);
    ASSERT_GE(s->texts.size(), 2u);  // the errors
    std::vector<std::string> channels = {log, console};
    channels.insert(channels.end(), cb.begin(), cb.end());
    channels.insert(channels.end(), s->texts.begin(), s->texts.end());
    for (const std::string& text : channels) {
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        EXPECT_EQ(text.find(ticket), std::string::npos) << text;
    }
    EXPECT_NE(log.find("password=****************"), std::string::npos) << log;
    EXPECT_NE(log.find("--ticket=\"****************"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: <0701> password=****************"), std::string::npos) << log;  // redirected debug line
    EXPECT_EQ(s->texts[0], "Error: prog Error <0700>: Login error for admin password=****************\n");
}

TEST_F(Output, SixteenThreadsWriteEveryLineWhole) {
    ASSERT_TRUE(o_.start_log(dir_.file("mt.log").c_str(), false, false));
    o_.set_console(false);
    constexpr int threads = 16, per_thread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) o_.message(output::WARNING, "<0009>t%02d n%04d done", t, i);
        });
    for (auto& th : pool) th.join();
    o_.end_log(true);
    std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d prog Warning <0009>: t(\d\d) n(\d{4}) done$)");
    std::set<std::string> seen;
    for (const auto& l : dir_.lines("mt.log")) {
        std::smatch m;
        if (l.find("<0009>") == std::string::npos) continue;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        seen.insert(m[1].str() + m[2].str());
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * per_thread));
}

TEST(OutputXml, ModeOnlyForListedProgramsWithTheEnvironmentSwitch) {
    EXPECT_TRUE(output::xml_mode_allowed("QVTAR"));
    EXPECT_FALSE(output::xml_mode_allowed("qvhypervvss"));
    setenv("OKT_LOG_L10N", "TRUE", 1);
    EXPECT_TRUE(output("qvtar", true).xml_mode());
    EXPECT_FALSE(output("pelanfs", true).xml_mode());
    unsetenv("OKT_LOG_L10N");
    EXPECT_FALSE(output("qvtar", true).xml_mode());
    EXPECT_EQ(output::strip_precision_markers("a %.999s b %.888s c %.99s"), ustring("a %s b %s c %.99s"));
}

TEST_F(Output, XmlFormDescribesEachCodeOnce) {
    setenv("OKT_LOG_L10N", "true", 1);
    o_.set_program_name("qvtar");
    unsetenv("OKT_LOG_L10N");
    ASSERT_TRUE(o_.xml_mode());
    ASSERT_TRUE(o_.start_log(dir_.file("x.log").c_str(), false, false));
    o_.message(output::ERROR, "<0800>item %d of %.999s", 1, "<0801>inner text");
    o_.message(output::ERROR, "<0800>item %d of %.999s", 2, "<0801>inner text");
    o_.end_log();
    std::string log = dir_.read("x.log");
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
        return n;
    };
    // The records' layout is what the log's readers take apart: msg (id, txt) once per code,
    // log (id, sev, timestamp, level, arg1 ...) per message.
    EXPECT_EQ(count("<msg "), 2u) << log;  // 800 and 801, once each
    EXPECT_EQ(count("txt=\"inner text\""), 1u) << log;
    EXPECT_EQ(count("<log "), 2u) << log;
    EXPECT_EQ(count(" id=\"800\""), 3u);  // one description, two entries
    EXPECT_EQ(count(" sev=\"1\""), 2u);
    EXPECT_EQ(count("arg1=\"1\""), 1u);
    EXPECT_EQ(count("arg2=\"inner text\""), 2u);
    EXPECT_NE(log.find("qvtar Error <0800>: item 1 of <0801>inner text"), std::string::npos) << log;
}

}  // namespace
