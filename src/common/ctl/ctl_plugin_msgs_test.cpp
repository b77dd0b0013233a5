#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_message.h"
#include "testing/ctl_golden.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

TEST(CtlPlugin, ActivationKinds) {
    struct row {
        bool removal, update;
        const char* kind;
        bool uninit, ack;
    };
    const row rows[] = {
        {false, false, "register", false, true},
        {true, false, "update", true, true},
        {false, true, "update", false, false},
        {true, true, "update", false, false},  // both: an update, not a removal
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        ctl_message m(type::activation, "1/2/950");
        m.set_arg_activation("kmo1", 2002, "/clients/c1", "kmo0", r.removal, r.update);
        ustring kind;
        bool uninit = !r.uninit;
        ASSERT_TRUE(m.get_arg_activation_type(kind));
        ASSERT_TRUE(m.get_arg_activation_uninit(uninit));
        EXPECT_EQ(str(kind), r.kind);
        EXPECT_EQ(uninit, r.uninit);
        EXPECT_EQ(m.hasattr(attr::uninit), r.uninit);
        EXPECT_EQ(m.getack(), r.ack);
    }
}

TEST(CtlPlugin, AdhocAnswerReadersClearAndCheck) {
    // Another type: refused, the four outputs already cleared.
    ctl_message other(type::snapup, "1/2/960");
    int32_t errnum = 9;
    ustring kind("x"), status("x"), desc("x");
    EXPECT_FALSE(other.get_res_adhoc_request(errnum, kind, status, desc));
    EXPECT_EQ(errnum, 0);
    EXPECT_TRUE(kind.empty() && status.empty() && desc.empty());

    struct row {
        const char* text;
        bool ok, rejected;
        const char* reason;
    };
    const row rows[] = {
        {R"(<adhoc_request><result value="rejected" reason="busy" /></adhoc_request>)", true, true, "busy"},
        {R"(<adhoc_request><result value="Rejected" reason="busy" /></adhoc_request>)", true, false, ""},
        {R"(<adhoc_request><result value="accepted" /></adhoc_request>)", true, false, ""},
        {R"(<adhoc_request errno="3" />)", false, false, ""},
        {R"(<snapup><result value="rejected" reason="busy" /></snapup>)", false, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        ctl_message m(r.text);
        bool rejected = true;
        ustring reason("stale");
        EXPECT_EQ(m.get_res_adhoc_request_result(rejected, reason), r.ok);
        EXPECT_EQ(rejected, r.rejected);
        EXPECT_EQ(str(reason), r.reason);
    }

    // The error reader is untyped; an absent number is left as it was.
    ctl_message err(R"(<snapup errdesc="no such client" />)");
    errnum = 42;
    desc = "stale";
    err.get_res_adhoc_request_error(errnum, desc);
    EXPECT_EQ(errnum, 42);
    EXPECT_EQ(str(desc), "no such client");
}

TEST(CtlPlugin, SessionTicketAnswerAndPluginLists) {
    struct row {
        const char* text;
        bool found;
        const char* sessionid;
    };
    const row rows[] = {
        {R"(<secondary_session_ticket ticket="T" sessionid="S1" ticketid="S2" />)", true, "S1"},
        {R"(<secondary_session_ticket ticket="T" ticketid="S2" />)", true, "S2"},
        {R"(<secondary_session_ticket ticket="T" />)", false, "untouched"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        ctl_message m(r.text);
        ustring ticket, sessionid("untouched");
        EXPECT_EQ(m.get_secondary_session_ticket(ticket, sessionid), r.found);
        EXPECT_EQ(str(ticket), "T");
        EXPECT_EQ(str(sessionid), r.sessionid);
    }

    ctl_message list(type::plugin_list, "1/2/970");
    list.append_child(xml_messagep(new xml_message(ustring("plugin"))));
    EXPECT_FALSE(list.set_res_plugin_list({}));
    EXPECT_EQ(list.element->children.size(), 1u);  // an empty list keeps the children

    // Every child actually there is read, whatever a message says about their number.
    ctl_message answer(R"(<plugin_list count="9"><plugin id="1" /><plugin id="2" /></plugin_list>)");
    std::vector<ctl_messagep> plugins;
    ASSERT_TRUE(answer.get_res_plugin_list(plugins));
    ASSERT_EQ(plugins.size(), 2u);
    int32_t id = 0;
    ustring name;
    bool restore = true, validate = true;
    plugins[1]->get_plugin(id, name, restore, validate);
    EXPECT_EQ(id, 2);
    EXPECT_FALSE(restore);
    EXPECT_FALSE(validate);
}

const ctl_golden::registrar plugin_cases({
    {"activation",
     [] {
         ctl_messagep m(new ctl_message(type::activation, "4242/4243/100"));
         m->set_arg_activation("kmo1.example", 2002, "/clients/c1", "kmo0", true, false);
         return m;
     },
     R"x(<activation ack="true" mid="4242/4243/100" type="update" port="2002" path="/clients/c1" orig_kmo_name="kmo0" server_name="kmo1.example" uninit="true" />)x",
     [](const ctl_messagep& m) {
         ustring server, path, orig, kind;
         int32_t port = 0;
         bool uninit = false;
         EXPECT_TRUE(m->get_arg_activation(server, port, path, orig));
         EXPECT_TRUE(m->get_arg_activation_type(kind));
         EXPECT_TRUE(m->get_arg_activation_uninit(uninit));
         EXPECT_EQ(str(server), "kmo1.example");
         EXPECT_EQ(port, 2002);
         EXPECT_EQ(str(path), "/clients/c1");
         EXPECT_EQ(str(orig), "kmo0");
         EXPECT_EQ(str(kind), "update");
         EXPECT_TRUE(uninit);
     }},
    {"adhoc_request elements",
     [] {
         ctl_messagep m(new ctl_message(type::adhoc_request, "4242/4243/101"));
         xml_messagep targets(new xml_message(ustring("targetlist")));
         m->set_arg_adhoc_request(pidtype("Hyper-V VSS", 3032), widtype("W1", -1), "3032-W1", {targets},
                                  "nightly");
         return m;
     },
     R"x(<adhoc_request ack="true" mid="4242/4243/101" type="request" wid="W1" pid="Hyper-V VSS" msgver="1" last_ctl_man_key="3032-W1" pidnum="3032" key="3032-W1" snapset="nightly"><targetlist /></adhoc_request>)x",
     [](const ctl_messagep& m) {
         EXPECT_EQ(str(m->getattr(attr::type)), "request");
         EXPECT_EQ(str(m->element->getattr(ustring("snapset"))), "nightly");
         EXPECT_EQ(str(m->getkey()), "3032-W1");
         EXPECT_EQ(m->element->children.size(), 1u);
     }},
    {"adhoc_request generic",
     [] {
         ctl_messagep m(new ctl_message(type::adhoc_request, "4242/4243/102"));
         xml_messagep payload(new xml_message(ustring("query")));
         payload->set(ustring("what"), ustring("clients"));
         m->set_arg_adhoc_request("listclients", payload);
         return m;
     },
     R"x(<adhoc_request ack="true" mid="4242/4243/102" type="generic" msgver="1"><load application="dtlt" class="listclients"><query what="clients" /></load></adhoc_request>)x",
     [](const ctl_messagep& m) {
         const xml_messagep load = m->element->find_child(ustring("load"));
         ASSERT_TRUE(load);
         EXPECT_EQ(str(load->getattr(ustring("class"))), "listclients");
         EXPECT_EQ(str(load->getattr(ustring("application"))), "dtlt");
         ASSERT_EQ(load->children.size(), 1u);
         EXPECT_EQ(str(load->children[0]->getname()), "query");
         EXPECT_EQ(str(m->getattr(attr::type)), "generic");
     }},
    {"adhoc_request answer",
     [] {
         ctl_messagep m(new ctl_message(type::adhoc_request, "4242/4243/103"));
         m->set_res_adhoc_request(2, "request", "failed", "no order for \"c1\" & <c2>");
         return m;
     },
     R"x(<adhoc_request mid="4242/4243/103" type="request" status="failed" errno="2" errdesc="no order for &quot;c1&quot; &amp; &lt;c2&gt;" />)x",
     [](const ctl_messagep& m) {
         int32_t errnum = 0;
         ustring kind, status, desc;
         EXPECT_TRUE(m->get_res_adhoc_request(errnum, kind, status, desc));
         EXPECT_EQ(errnum, 2);
         EXPECT_EQ(str(kind), "request");
         EXPECT_EQ(str(status), "failed");
         EXPECT_EQ(str(desc), "no order for \"c1\" & <c2>");
     }},
    {"secondary_session_ticket",
     [] {
         ctl_messagep m(new ctl_message(type::secondary_session_ticket, "4242/4243/104"));
         m->set_arg_secondary_session_ticket("3032-W1#1", cidset("c1"), pidtype("Hyper-V VSS", 3032),
                                             widtype("W1", 1));
         m->set_ticket("T0K3N");
         m->set_sessionid("S-77");
         return m;
     },
     R"x(<secondary_session_ticket mid="4242/4243/104" ticket="T0K3N" wid="W1#1" cid="c1" pid="Hyper-V VSS" sessionid="S-77" pidnum="3032" last_ctl_man_key="3032-W1#1" key="3032-W1#1" />)x",
     [](const ctl_messagep& m) {
         ustring ticket, sessionid;
         EXPECT_TRUE(m->get_secondary_session_ticket(ticket, sessionid));
         EXPECT_EQ(str(ticket), "T0K3N");
         EXPECT_EQ(str(m->get_ticket()), "T0K3N");
         EXPECT_EQ(str(sessionid), "S-77");
         EXPECT_EQ(str(m->getwid().image(true)), "W1#1");
         // A log line never shows the ticket.
         EXPECT_EQ(m->image_masked().to_std_string().find("T0K3N"), std::string::npos);
     }},
    {"plugin_list request",
     [] {
         ctl_messagep m(new ctl_message(type::plugin_list, "4242/4243/105"));
         m->set_arg_plugin_list();
         return m;
     },
     R"x(<plugin_list ack="true" mid="4242/4243/105" />)x",
     [](const ctl_messagep& m) { EXPECT_TRUE(m->getack()); }},
    {"plugin_list answer",
     [] {
         ctl_messagep m(new ctl_message(type::plugin_list, "4242/4243/106"));
         ctl_message a(type::plugin, "4242/4243/107"), b(type::plugin, "4242/4243/108");
         a.set_plugin(3032, "Hyper-V VSS", true, false);
         b.set_plugin(3039, "Hyper-V GLR", false, true);
         m->set_res_plugin_list({a.element, b.element});
         return m;
     },
     R"x(<plugin_list ack="false" mid="4242/4243/106"><plugin mid="4242/4243/107" pluginname="Hyper-V VSS" id="3032" sccvalidate="false" sccrestore="true" /><plugin mid="4242/4243/108" pluginname="Hyper-V GLR" id="3039" sccvalidate="true" sccrestore="false" /></plugin_list>)x",
     [](const ctl_messagep& m) {
         std::vector<ctl_messagep> plugins;
         EXPECT_TRUE(m->get_res_plugin_list(plugins));
         ASSERT_EQ(plugins.size(), 2u);
         int32_t id = 0;
         ustring name;
         bool restore = false, validate = false;
         EXPECT_TRUE(plugins[1]->get_plugin(id, name, restore, validate));
         EXPECT_EQ(id, 3039);
         EXPECT_EQ(str(name), "Hyper-V GLR");
         EXPECT_FALSE(restore);
         EXPECT_TRUE(validate);
         EXPECT_FALSE(m->getack());
     }},
    {"plugin-description",
     [] {
         ctl_messagep m(new ctl_message(type::plugin_description, "4242/4243/109"));
         m->set_plugin_description(2, "Hyper-V VSS", "ctl", "qvhypervvss.exe", "Hyper-V image backup");
         return m;
     },
     R"x(<plugin-description mid="4242/4243/109" pid-ordinal="2" desc="Hyper-V image backup" exe="qvhypervvss.exe" interface="ctl" pid="Hyper-V VSS" />)x",
     [](const ctl_messagep& m) {
         int32_t ordinal = 0;
         ustring pid, interface, exe, desc;
         EXPECT_TRUE(m->get_plugin_description(ordinal, pid, interface, exe, desc));
         EXPECT_EQ(ordinal, 2);
         EXPECT_EQ(str(pid), "Hyper-V VSS");
         EXPECT_EQ(str(interface), "ctl");
         EXPECT_EQ(str(exe), "qvhypervvss.exe");
         EXPECT_EQ(str(desc), "Hyper-V image backup");
     }},
});

}  // namespace
