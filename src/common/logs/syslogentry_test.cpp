#include "logs/syslogentry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/netresolve.h"
#include "server/xml_message.h"
#include "testing/log_capture.h"
#include "testing/tz_scope.h"

namespace {

// The host's resolver with this computer's name scripted.
class named_host : public netresolve::source {
public:
    int hostname(std::string& out) override {
        out = "NODE7";
        return 0;
    }
    int getaddrinfo(const char* host, int flags, int family, int socktype, int protocol, netresolve::lookup& out,
                    int& sys_errno) override {
        return netresolve::host_source().getaddrinfo(host, flags, family, socktype, protocol, out, sys_errno);
    }
    bool gethostbyname(const char* name, netresolve::hostent_copy& out) override {
        return netresolve::host_source().gethostbyname(name, out);
    }
    int getnameinfo(const netresolve::address& a, bool numeric, std::string& out) override {
        return netresolve::host_source().getnameinfo(a, numeric, out);
    }
    bool getprotobyname(const char* name, netresolve::protocol& out) override {
        return netresolve::host_source().getprotobyname(name, out);
    }
};

std::string text_of(const fileref& f) {
    std::string s(f.size(), '\0');
    if (!s.empty()) f->getslice(0, f.size(), s.data());
    return s;
}

TEST(Syslogentry, EscapesEveryByteOutsidePrintableAscii) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text 100%", "plain text 100%"},
        {"a\tb", "a%09b"},
        {std::string("caf\xE9", 4), "caf%E9"},
        {"line\r\n", "line%0D%0A"},
        {std::string("\x7F\x80 ~", 4), "%7F%80 ~"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syslogentry::escape(ustring(c.in.data(), static_cast<int>(c.in.size()))).to_std_string(), c.out);
}

TEST(Syslogentry, LocalTimeInAsctimeLayoutWithTheZoneName) {
    {
        tz_scope tz("EST5EDT");
        EXPECT_EQ(syslogentry::localtime_text(0).to_std_string(), "Wed Dec 31 19:00:00 1969 EDT");
    }
    {
        tz_scope tz("UTC0");
        EXPECT_EQ(syslogentry::localtime_text(86400 * 5 + 3723).to_std_string(), "Tue Jan  6 01:02:03 1970 UTC");
    }
}

TEST(Syslogentry, XmlFormTextFormAndStreamForm) {
    named_host named;
    netresolve::source* before = netresolve::set_source(&named);
    syslogentry e(ustring("<tag> & \"quoted\"\tend"));
    netresolve::set_source(before);
    EXPECT_EQ(e.msg().to_std_string(), "<tag> & \"quoted\"%09end");
    EXPECT_EQ(e.host().to_std_string(), "node7");
    EXPECT_FALSE(e.time().empty());
    EXPECT_EQ(e.tostring().to_std_string().rfind("msg=[<tag> & \"quoted\"%09end] host=[", 0), 0u);

    fileref f;
    e.store(f);
    const std::string xml = text_of(f);
    EXPECT_EQ(xml.rfind("<syslogentry logmsg=\"&lt;tag&gt; &amp; &quot;quoted&quot;%09end\"", 0), 0u) << xml;
    xml_messagep back(new xml_message(ustring(xml.c_str()), false, false, false));
    EXPECT_EQ(back->getattr(ustring("logmsg")), e.msg());
    EXPECT_EQ(back->getattr(ustring("loghost")), e.host());
    EXPECT_EQ(back->getattr(ustring("logtime")), e.time());
    EXPECT_TRUE(static_cast<bool>(back->find_child(ustring("build"))));

    // The XML form is not read back: the entry stays as it was.
    syslogentry other(ustring("other"));
    EXPECT_FALSE(other.load(f));
    EXPECT_EQ(other.msg().to_std_string(), "other");

    // The stream form replaces all four fields.
    std::ostringstream os;
    ustring("streamed").stream_out(os);
    ustring("host9").stream_out(os);
    ustring("Mon Jan  5 00:00:00 2026 UTC").stream_out(os);
    versioninfo v("pelanfs");
    v.write(os);
    fileref s;
    s.newmem_copy(os.str().data(), static_cast<uint32_t>(os.str().size()));
    ASSERT_TRUE(other.load(s));
    EXPECT_EQ(other.msg().to_std_string(), "streamed");
    EXPECT_EQ(other.host().to_std_string(), "host9");
    EXPECT_EQ(other.time().to_std_string(), "Mon Jan  5 00:00:00 2026 UTC");
    EXPECT_TRUE(other.build() == v);

    // A stream cut short changes nothing.
    log_capture log;
    const std::string cut = os.str().substr(0, 20);
    fileref c;
    c.newmem_copy(cut.data(), static_cast<uint32_t>(cut.size()));
    syslogentry keep(ustring("keep"));
    EXPECT_FALSE(keep.load(c));
    EXPECT_EQ(keep.msg().to_std_string(), "keep");
}

}  // namespace
