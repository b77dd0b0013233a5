#include "logs/output_xml.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "logs/output.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "testing/golden_file.h"
#include "testing/temp_dir.h"
#include "testing/tz_scope.h"

namespace {

using mattr = output_xml::mattr;
using rtype = output_xml::type;

// 2026-01-02 03:04:05 UTC
constexpr int64_t fixed_wall = 1767323045LL * uclock::ns_per_sec;

// Environment variables set for one test and put back afterwards.
class env_scope {
public:
    env_scope(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~env_scope() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1); else unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Compares text with golden/<name> beside this file; QV_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const char* name, const std::string& text) {
    ::expect_golden(__FILE__, std::string("golden/") + name, text);
}

class XmlChannel : public testing::Test {
protected:
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(fixed_wall);
        {
            env_scope on("OKT_LOG_L10N", "true");
            o_.set_program_name("qvtar");
        }
        ASSERT_TRUE(o_.xml_mode());
    }
    void TearDown() override { uclock::reset(); }

    std::string form(int cls, int level, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        ustring x = o_.xml_form(cls, level, fmt, ap);
        va_end(ap);
        return x.to_std_string();
    }

    tz_scope tz_{"UTC"};
    log_capture log_;
    output o_{"prog", true};
};

// The channel's records for a range of conversions, byte for byte as the log's readers take them.
TEST_F(XmlChannel, RecordsOfEveryConversionMatchTheGoldenText) {
    std::string all;
    all += form(output::ERROR, 0, "<0800>item %d of %.999s", -3, "<0801>inner <text> & \"more\"");
    all += form(output::ERROR, 0, "<0800>item %d of %.999s", 4, "<0801>inner <text> & \"more\"");
    all += form(output::WARNING, 2, "<0802>%I64d bytes, %lld more, %u files, %x mask, %c", 1LL << 40,
                -5LL, 4000000000u, 255, 'A');
    all += form(output::INFO, 0, "<0803>rate %.2f MB/s, ratio %f, %5.1e, 100%% done", 12.345, 0.5, 3.0);
    all += form(output::FATAL, 1, "<0804>backup of %.888s ended at %s", "2026-01-02 03:04:05", "C:\\x");
    all += form(output::INFO, 0, "no code %s", "plain");
    expect_golden("channel_records.xml", all);
}

TEST_F(XmlChannel, LogHeaderCarriesTheLocaleCharacterSetOnlyWhenKnown) {
    temp_dir dir;
    auto header = [&](const char* lang) {
        env_scope all("LC_ALL", nullptr), l(std::string("LANG").c_str(), lang);
        std::string name = dir.file("h.log");
        std::remove(name.c_str());
        EXPECT_TRUE(o_.start_log(name.c_str(), false, false));
        o_.end_log();
        std::string text = dir.read("h.log");
        return text.substr(0, text.find('\n') + 1);
    };
    output::version_info v;
    v.os_name = "Windows Server 2019";
    o_.set_version(v);
    expect_golden("logheader.xml", header(nullptr) + header("de_DE.ISO-8859-1@euro"));
}

TEST(OutputXml, RecordsOfEachTypeAndTheirValues) {
    log_capture log;
    output_xml full(rtype::log, 9772, 2, -1, 0);
    EXPECT_FALSE(full.has(mattr::level));
    EXPECT_EQ(output_xml(rtype::log, 1, 1, 5, 2).get_text(mattr::level), ustring("2"));
    full.set(mattr::arg, ustring("a"));
    full.set(mattr::txt, ustring("not an argument"));
    full.set(mattr::arg, int32_t{-7});
    full.set(mattr::arg, true);
    EXPECT_EQ(full.next_arg(), 4);
    EXPECT_STREQ(full.get_arg_text(1).c_str(), "a");
    EXPECT_EQ(full.get_arg_int(2), -7);
    EXPECT_TRUE(full.get_arg_bool(3, false));
    EXPECT_EQ(full.get_arg_int(5), 0);
    EXPECT_TRUE(full.get_arg_text(5).empty());
    EXPECT_TRUE(full.get_arg_bool(5, true));
    EXPECT_FALSE(full.get_arg_bool(5, false));
    EXPECT_FALSE(full.has_arg(5));
    EXPECT_EQ(full.get_int64(mattr::timestamp), -1);
    EXPECT_EQ(full.get_int(mattr::sev), 2);
    EXPECT_TRUE(full.is_type(rtype::log));
    EXPECT_TRUE(full.is_valid());

    // Every value kind in its text form.
    output_xml r(rtype::msg, 5, ustring("fmt <%s>"));
    struct row { void (*set)(output_xml&); const char* text; };
    const row rows[] = {
        {[](output_xml& x) { x.set(mattr::arg, 2.5, 3); }, "2.500"},
        {[](output_xml& x) { x.set(mattr::arg, 0.25); }, "0.250000"},
        {[](output_xml& x) { x.set(mattr::arg, int64_t{-1} << 40); }, "-1099511627776"},
        {[](output_xml& x) { x.set(mattr::arg, uint32_t{4000000000u}); }, "4000000000"},
        {[](output_xml& x) { x.set(mattr::arg, uint16_t{65535}); }, "65535"},
        {[](output_xml& x) { x.set(mattr::arg, int16_t{-32768}); }, "-32768"},
        {[](output_xml& x) { x.set(mattr::arg, false); }, "false"},
        {[](output_xml& x) { x.set(mattr::arg, "a&b"); }, "a&b"},
    };
    for (const row& w : rows) w.set(r);
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i)
        EXPECT_STREQ(r.get_arg_text(i + 1).c_str(), rows[i].text) << i;
    EXPECT_DOUBLE_EQ(r.get_arg_double(2), 0.25);
    EXPECT_EQ(r.get_arg_int64(3), int64_t{-1} << 40);

    // Names and types.
    EXPECT_STREQ(output_xml::attr_name(static_cast<mattr>(18)).c_str(), "unassigned");
    EXPECT_STREQ(output_xml::attr_name(mattr::env_locale_cs).c_str(), "env-locale-cs");
    EXPECT_STREQ(output_xml::attr_name(mattr::arg, 12).c_str(), "arg12");
    EXPECT_STREQ(output_xml::type_name(static_cast<rtype>(7)).c_str(), "unassigned");
    EXPECT_EQ(output_xml::type_of_name("foo"), rtype::unknown);
    EXPECT_EQ(output_xml::type_of_name("end_of_mtype_enum"), rtype::end_of_mtype_enum);
    EXPECT_EQ(output_xml::type_of_name("msgheader"), rtype::msgheader);
    EXPECT_FALSE(output_xml(ustring("<foo a=\"1\"/>")).is_valid());
    EXPECT_TRUE(output_xml(ustring("<msg id=\"3\"/>")).is_valid());
    EXPECT_FALSE(output_xml(ustring("<msg id=")).is_valid());  // a parse that failed
    output_xml shorttext(ustring("<a"));
    EXPECT_TRUE(shorttext.element()->getname().empty());

    // A record made for the wrong type says so.
    output_xml wrong(rtype::msg, 1);
    EXPECT_EQ(log.count("ty == type::log"), 1);
}

TEST(OutputXml, HeaderRecordsAndOutsideReaders) {
    env_scope all("LC_ALL", "en_US.UTF-8");
    std::string text;
    output_xml(rtype::msgheader, "7.2", "UTF-8", "en", "US").append_to(text);
    output_xml(rtype::logheader, "qvtar[42]", "CET", "Windows <Server> 2019").append_to(text);
    output_xml(rtype::msg, 9772, ustring("<9772>Starting \"graceful\" (staged) termination, %s & %s")).append_to(text);
    output_xml log(rtype::log, 9772, 3, 134117966450000000LL, 1);
    log.set(mattr::arg, "a'b");
    log.set(mattr::arg, 1.5, 1);
    log.append_to(text);
    output_xml(rtype::log, 17).append_to(text);
    expect_golden("records.xml", text);

    // python3's ElementTree reads each record back to the same names and values; xmllint finds
    // each well formed.
    temp_dir dir;
    std::ofstream(dir.file("records.xml"), std::ios::binary) << text;
    std::string cmd = "/usr/bin/python3 -c '\n"
                      "import sys, xml.etree.ElementTree as ET\n"
                      "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                      "    e = ET.fromstring(line)\n"
                      "    print(e.tag, \" \".join(k + \"=\" + e.attrib[k] for k in sorted(e.attrib)))\n"
                      "' " + dir.file("records.xml");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string seen;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) seen.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(seen,
              "msgheader encoding=UTF-8 language=en region=US version=7.2\n"
              "logheader env-locale-cs=UTF-8 platform=Windows <Server> 2019 process_id=qvtar[42] tz=CET "
              "version=7.2.101-32\n"
              "msg id=9772 txt=<9772>Starting \"graceful\" (staged) termination, %s & %s\n"
              "log arg1=a'b arg2=1.5 id=9772 level=1 sev=3 timestamp=134117966450000000\n"
              "log id=17\n");
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        std::string f = dir.file("r" + std::to_string(n) + ".xml");
        std::ofstream(f, std::ios::binary) << line;
        EXPECT_EQ(std::system(("xmllint --noout " + f).c_str()), 0) << line;
    }
    EXPECT_EQ(n, 5);
}

}  // namespace
