#include "testing/ctl_trace_on.h"
#include "ctl/ctl_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ctl/ctl_basic.h"
#include "diag/threadbase.h"
#include "diag/xflag.h"
#include "testing/log_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

// Control-message tracing on for the life of the object.
TEST(CtlVocabulary, NamesTravelExactlyAsWritten) {
    struct {
        int number;
        const char* name;
    } types[] = {{0, "none"},          {1, "error"},          {2, "greeting"},
                 {3, "browse_contents"}, {11, "snapup"},      {23, "plugin-description"},
                 {38, "progress_request"}, {55, "ctl_event"}, {56, "ctl_request"},
                 {63, "twp_log_message"}, {64, "end_of_mtype_enum"}},
      attrs[] = {{0, "none"},         {6, "mid"},         {14, "errno_attr"},   {28, "cumlative_duration"},
                 {37, "startUTC"},    {38, "finishUTC"},  {51, "pid-ordinal"},  {58, "errno"},
                 {63, "targetCid"},   {64, "phaseName"},  {66, "hkCid"},        {67, "targetUUID"},
                 {93, "env-locale-cs"}, {106, "use-filters"}, {108, "last_ctl_man_key"}, {145, "keepalive"},
                 {146, "end_of_attr_enum"}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.name);
        EXPECT_STREQ(type::image(t.number), t.name);
        EXPECT_EQ(type::lookup(t.name), t.number);
    }
    for (const auto& a : attrs) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(attr::image(a.number), a.name);
        EXPECT_EQ(attr::lookup(a.name), a.number);
    }
    // Every number has its own name, and every name looks up to its number.
    std::set<std::string> seen;
    for (int i = type::first; i <= type::last; ++i) {
        EXPECT_TRUE(seen.insert(type::image(i)).second) << i;
        EXPECT_EQ(type::lookup(type::image(i)), i == 1 ? 1 : i);
    }
    seen.clear();
    for (int i = attr::first; i <= attr::last; ++i) {
        EXPECT_TRUE(seen.insert(attr::image(i)).second) << i;
        EXPECT_EQ(attr::lookup(attr::image(i)), i);
    }
    EXPECT_EQ(type::snapup, 11);
    EXPECT_EQ(attr::errno_, 58);
    EXPECT_EQ(attr::pid_ordinal, 51);
}

TEST(CtlVocabulary, OutOfRangeAndForeignNames) {
    log_capture log;
    ctl_trace_on on;
    EXPECT_STREQ(type::image(65), "unassigned");
    EXPECT_STREQ(type::image(-1), "unassigned");
    EXPECT_STREQ(attr::image(147), "unassigned");
    EXPECT_EQ(log.count("ctl_message::type::image() value 65 out of range"), 1);
    EXPECT_EQ(log.count("ctl_message::attr::image() value 147 out of range"), 1);
    // Lookups ignore letter case; unknown names read as "error".
    EXPECT_EQ(type::lookup("SNAPUP"), type::snapup);
    EXPECT_EQ(type::lookup("Plugin-Description"), type::plugin_description);
    EXPECT_EQ(type::lookup("snapups"), type::error);
    EXPECT_EQ(attr::lookup("TARGETCID"), attr::targetCid);
    EXPECT_EQ(attr::lookup("value"), attr::error);
}

TEST(CtlMessage, TypeOfBuiltParsedAndForeignMessages) {
    log_capture log;
    ctl_trace_on on;

    ctl_message built(type::snapup);
    EXPECT_EQ(built.gettype(), type::snapup);
    EXPECT_TRUE(built.check_message_type(type::snapup));

    // A null element gives "error" without "mid".
    ctl_message null_element{xml_messagep()};
    EXPECT_EQ(str(null_element.element->getname()), "error");
    EXPECT_FALSE(null_element.hasattr(attr::mid));
    EXPECT_EQ(null_element.gettype(), type::error);

    // A foreign root reads as "error"; the type test for its apparent type fails with the trace.
    ctl_message foreign("<snapshot mid=\"1/2/40\" />");
    EXPECT_EQ(foreign.gettype(), type::error);
    log.clear();
    EXPECT_FALSE(foreign.check_message_type(type::snapup));
    EXPECT_EQ(log.count("ctl_message::check_message_type() expected 'snapup', but message is 'snapshot'"), 1);

    // Letter case does not matter.
    ctl_message capital("<SNAPUP mid=\"1/2/41\" />");
    EXPECT_EQ(capital.gettype(), type::snapup);

    // The response to a foreign message is named "error" and keeps its "mid".
    ctl_messagep foreignp(new ctl_message("<snapshot mid=\"1/2/42\" wid=\"W1#3\" />"));
    ctl_message response(foreignp);
    EXPECT_EQ(str(response.element->getname()), "error");
    EXPECT_EQ(str(response.getmid()), "1/2/42");
    EXPECT_EQ(str(response.getattr(attr::wid)), "W1#3");

    // A message without element: no type, no key.
    ctl_message empty(xml_messagep(new xml_message()));
    empty.element = xml_messagep();
    EXPECT_FALSE(empty.check_message_type(type::error));
    EXPECT_FALSE(empty.setkey("k"));
}

TEST(CtlMessage, HandlesCopiesAndChildren) {
    ctl_messagep m(new ctl_message(type::workorder_list, "1/2/50"));
    ctl_message* raw = m.get();
    EXPECT_EQ(raw->refcount(), 1);
    m = m;  // NOLINT: self-assignment keeps the count
    ctl_messagep same(raw);
    same = m;
    EXPECT_EQ(raw->refcount(), 2);
    EXPECT_STREQ(ctl_messagep::type_name(), "ctl_messagep<>");

    ctl_messagep child(new ctl_message(type::snapup, "1/2/51"));
    m->add_child(child);
    m->add_child(ctl_messagep());
    m->element->children.push_back(xml_messagep());
    std::vector<ctl_messagep> kids;
    EXPECT_EQ(m->child_messages(kids), 2);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->element.get(), child->element.get());  // shared, not copied

    ctl_messagep shallow = m->copy(false);
    ctl_messagep deep = m->copy(true);
    EXPECT_TRUE(shallow->element->children.empty());
    ASSERT_EQ(deep->element->children.size(), 1u);
    EXPECT_NE(deep->element->children[0].get(), child->element.get());
    EXPECT_EQ(str(deep->print_text()), str(m->print_text()));
    EXPECT_EQ(str(deep->getmid()), "1/2/50");
}

TEST(CtlMessage, FingerprintCountsCallsAndHashesThePrettyPrint) {
    ctl_message m(type::status_get, "1/2/60");
    const std::string a = str(m.fingerprint());
    const std::string b = str(m.fingerprint());
    const auto dash_a = a.find('-'), dash_b = b.find('-');
    ASSERT_NE(dash_a, std::string::npos);
    EXPECT_EQ(std::stoul(b.substr(0, dash_b)), std::stoul(a.substr(0, dash_a)) + 1);
    EXPECT_EQ(a.substr(dash_a + 1), b.substr(dash_b + 1));
    EXPECT_EQ(a.size() - dash_a - 1, 40u);
}

// ---- message identifiers

class id_thread : public threadbase {
public:
    explicit id_thread(int n) : threadbase(ustring("ids")), n_(n) {}
    ~id_thread() override { wait(); }
    void body() override {
        for (int i = 0; i < n_; ++i) ids.push_back(str(ctl_messageid::allocate_message_ordinal()));
    }
    std::vector<std::string> ids;

private:
    int n_;
};

unsigned long ordinal_of(const std::string& id) { return std::stoul(id.substr(id.rfind('/') + 1)); }

TEST(CtlMessageId, ThreadObjectsNumberTheirOwnMessagesFrom32) {
    id_thread t(3);
    t.start();
    t.wait();
    ASSERT_EQ(t.ids.size(), 3u);
    EXPECT_EQ(ordinal_of(t.ids[0]), 32u);
    EXPECT_EQ(ordinal_of(t.ids[1]), 33u);
    EXPECT_EQ(ordinal_of(t.ids[2]), 34u);
    const std::string prefix = std::to_string(getpid()) + "/" + std::to_string(t.os_tid()) + "/";
    EXPECT_EQ(t.ids[0].rfind(prefix, 0), 0u) << t.ids[0];
}

TEST(CtlMessageId, NoTwoThreadsGetTheSameIdentifier) {
    // Plain threads share the one counter: without an atomic increment two of them could take the
    // same ordinal under the same thread id only by chance, but the counter would also lose or
    // repeat values; threadbase threads count by themselves.
    constexpr int per_thread = 4000;
    std::vector<std::vector<std::string>> plain(8);
    std::vector<std::thread> threads;
    for (auto& v : plain)
        threads.emplace_back([&v] {
            for (int i = 0; i < per_thread; ++i) v.push_back(str(ctl_messageid::allocate_message_ordinal()));
        });
    std::vector<std::unique_ptr<id_thread>> objects;
    for (int i = 0; i < 8; ++i) objects.push_back(std::make_unique<id_thread>(per_thread));
    for (auto& o : objects) o->start();
    for (auto& t : threads) t.join();
    for (auto& o : objects) o->wait();

    std::set<std::string> all;
    std::set<unsigned long> shared_ordinals;
    for (const auto& v : plain)
        for (const std::string& id : v) {
            EXPECT_TRUE(all.insert(id).second) << id;
            EXPECT_TRUE(shared_ordinals.insert(ordinal_of(id)).second) << id;  // one counter, no repeats
            EXPECT_GE(ordinal_of(id), 32u);
        }
    for (const auto& o : objects)
        for (const std::string& id : o->ids) {
            EXPECT_TRUE(all.insert(id).second) << id;
            EXPECT_GE(ordinal_of(id), 32u);
        }
    EXPECT_EQ(all.size(), 16u * per_thread);
}

TEST(CtlMessageId, IdentifiersNameTheProcessAndThreadThatMadeThem) {
    const auto prefix = [](pid_t pid, pid_t tid) { return std::to_string(pid) + "/" + std::to_string(tid) + "/"; };
    EXPECT_EQ(str(ctl_messageid::allocate_message_ordinal()).rfind(prefix(::getpid(), ::gettid()), 0), 0u);
    std::string other, expected;
    std::thread([&] {
        other = str(ctl_messageid::allocate_message_ordinal());
        expected = prefix(::getpid(), ::gettid());
    }).join();
    EXPECT_EQ(other.rfind(expected, 0), 0u) << other;

    // A forked child's identifiers name the child, not the parent's ids read before the fork.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = str(ctl_messageid::allocate_message_ordinal()) + " " + prefix(::getpid(), ::gettid());
        const ssize_t n = ::write(fds[1], id.data(), id.size());
        ::_exit(n == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t got = 0, n = 0;
    while ((n = ::read(fds[0], buf + got, sizeof buf - size_t(got))) > 0) got += n;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text(buf, size_t(got));
    const size_t blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    EXPECT_EQ(text.rfind(text.substr(blank + 1), 0), 0u) << text;
    EXPECT_NE(text.rfind(prefix(::getpid(), ::gettid()), 0), 0u) << text;
}

TEST(CtlMessageId, WrapSkipsZeroToThirtyOne) {
    EXPECT_EQ(threadbase::ordinal_after(32), 33u);
    EXPECT_EQ(threadbase::ordinal_after(4294967294u), 4294967295u);
    EXPECT_EQ(threadbase::ordinal_after(4294967295u), 32u);
}

TEST(CtlMessageId, NullAndTakenOverTexts) {
    EXPECT_TRUE(ctl_messageid(ustring("")).isnull());
    EXPECT_TRUE(ctl_messageid(ustring("0")).isnull());
    EXPECT_FALSE(ctl_messageid(ustring("1/2/32")).isnull());
    ustring text("7/8/99");
    ctl_messageid taken(std::move(text));
    EXPECT_EQ(str(taken.image()), "7/8/99");

    ctl_message with(type::cancel, "5/6/77");
    EXPECT_EQ(str(ctl_messageid(with).image()), "5/6/77");
    ctl_message without{xml_messagep()};
    const ctl_messageid fresh(without);
    EXPECT_FALSE(fresh.isnull());
    EXPECT_GE(ordinal_of(str(fresh.image())), 32u);
    EXPECT_TRUE(without.getmid().empty());  // never "0"
}

// ---- typed writers and readers

TEST(CtlMessageValues, WritersGiveTheDocumentedTexts) {
    ctl_message m(type::sessionprogress, "1/2/70");
    struct {
        int a;
        std::function<void()> write;
        const char* text;
    } cases[] = {
        {attr::bytes, [&] { m.set_real(attr::bytes, 1234.6); }, "1235"},
        {attr::estimatedbytes, [&] { m.set_real(attr::estimatedbytes, 2.5, 3); }, "2.500"},
        {attr::count, [&] { m.set_int(attr::count, -7); }, "-7"},
        {attr::port, [&] { m.set_uint(attr::port, 4000000000u); }, "4000000000"},
        {attr::processid, [&] { m.set_ulong(attr::processid, 4000000001u); }, "4000000001"},
        {attr::priority, [&] { m.set_short(attr::priority, -3); }, "-3"},
        {attr::ctlport, [&] { m.set_ushort(attr::ctlport, 65535); }, "65535"},
        {attr::paused, [&] { m.set_bool(attr::paused, true); }, "true"},
        {attr::keepalive, [&] { m.set_bool(attr::keepalive, false); }, "false"},
        {attr::cumlative_duration, [&] { m.set_duration(attr::cumlative_duration, 90000000000ull); }, "02:30:00"},
        {attr::time, [&] { m.set_duration(attr::time, ~uint64_t{0}); }, "IllegalValue"},
        {attr::timestamp, [&] { m.set_datetime(attr::timestamp, datetime(0)); }, "NullValue"},
        {attr::startUTC, [&] { m.set_datetime(attr::startUTC, datetime(~uint64_t{0})); }, "IllegalValue"},
        {attr::finishUTC, [&] { m.set_datetime(attr::finishUTC, datetime::from_time_t(1700000000)); },
         "2023-11-14 22:13:20"},
        {attr::ip, [&] { m.set_hostport(attr::ip, "agent1", 28002); }, "agent1:28002"},
        {attr::filesize, [&] { m.set_uint64(attr::filesize, 18446744073709551615ull); }, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(attr::image(c.a));
        c.write();
        EXPECT_EQ(str(m.getattr(c.a)), c.text);
    }
    EXPECT_EQ(m.getdurationattr(attr::cumlative_duration), 90000000000ull);
    EXPECT_EQ(m.getdatetimeattr(attr::finishUTC).value(), datetime::from_time_t(1700000000).value());
    EXPECT_EQ(m.getdatetimeattr(attr::timestamp).value(), 0u);
    EXPECT_EQ(m.getdatetimeattr(attr::startUTC).value(), ~uint64_t{0});
    EXPECT_EQ(m.getdatetimeattr(attr::server_name).value(), ~uint64_t{0});  // absent
    EXPECT_EQ(m.getdurationattr(attr::server_name), ~uint64_t{0});
    EXPECT_EQ(m.getuint64attr(attr::filesize), 18446744073709551615ull);
}

TEST(CtlMessageValues, IntegersThatDoNotFitReadAsTheDefault) {
    ctl_message m(type::browse_contents, "1/2/71");
    struct {
        const char* text;
        int32_t as_int;
        uint32_t as_uint;
    } cases[] = {
        {"17", 17, 17},
        {"  -5", -5, 0},
        {"12abc", 12, 12},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 0, 2147483648u},           // past int32: the default, not -2147483648
        {"-2147483649", 0, 0},
        {"4294967296", 0, 0},                      // past uint32: not 0 by wrapping, the default
        {"99999999999999999999999", 0, 0},
        {"abc", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m.set_text(attr::maxelems, c.text);
        EXPECT_EQ(m.getintattr(attr::maxelems), c.as_int);
        EXPECT_EQ(m.getuintattr(attr::maxelems), c.as_uint);
    }
    m.set_text(attr::maxelems, "4294967296");
    EXPECT_EQ(m.getintattr(attr::maxelems, 1000), 1000);
    EXPECT_EQ(m.getintattr(attr::count, 9), 9);  // absent
    m.set_text(attr::filesize, "18446744073709551616");
    EXPECT_EQ(m.getuint64attr(attr::filesize), 0u);
    m.set_text(attr::filesize, "-1");
    EXPECT_EQ(m.getuint64attr(attr::filesize), 0u);
}

TEST(CtlMessageValues, BooleansAndHostPorts) {
    ctl_message m(type::remote_forward, "1/2/72");
    struct {
        const char* text;
        bool dflt_false;
        bool dflt_true;
    } bools[] = {{"TRUE", true, true}, {"on", false, true}, {"Yes", true, true}, {"1", true, true},
                 {"NO", false, false}, {"0", false, false}, {"", false, true}};
    for (const auto& b : bools) {
        SCOPED_TRACE(b.text);
        m.set_text(attr::paused, b.text);
        EXPECT_EQ(m.getboolattr(attr::paused, false), b.dflt_false);
        EXPECT_EQ(m.getboolattr(attr::paused, true), b.dflt_true);
    }
    EXPECT_TRUE(m.getboolattr(attr::confirm, true));

    struct {
        const char* text;
        const char* host;
        int32_t port;
    } hp[] = {{"host1:8080", "host1", 8080}, {"host1", "host1", 0}, {":99", "", 99},
              {"fe80::1:443", "fe80::1", 443}, {"h:", "h", 0}};
    for (const auto& c : hp) {
        SCOPED_TRACE(c.text);
        m.set_text(attr::remote_agent_ip, c.text);
        ustring host("unchanged");
        int32_t port = -1;
        ASSERT_TRUE(m.get_hostport(attr::remote_agent_ip, host, port));
        EXPECT_EQ(str(host), c.host);
        EXPECT_EQ(port, c.port);
    }
    ustring host;
    int32_t port = 0;
    EXPECT_FALSE(m.get_hostport(attr::remote_agent_port, host, port));
}

}  // namespace
