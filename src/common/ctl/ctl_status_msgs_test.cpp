#include <gtest/gtest.h>

#include <string>

#include "ctl/ctl_message.h"
#include "testing/ctl_golden.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

TEST(CtlStatusMessages, GreetingOffersAndAnswers) {
    ctl_message old_peer("<greeting msgver=\"2\" />");
    ctl_message::greeting_fields f;
    old_peer.get_arg_greeting(f);
    EXPECT_EQ(f.msgver, 2);
    EXPECT_EQ(f.processid, 0);

    ctl_message answer(type::greeting, "1/2/500");
    answer.set_res_greeting(3, 0);
    EXPECT_FALSE(answer.hasattr(attr::ctlport));
    int32_t chosen = 0, port = 99;
    answer.get_res_greeting(chosen, port);
    EXPECT_EQ(chosen, 3);
    EXPECT_EQ(port, 0);
}

TEST(CtlStatusMessages, StatusDefaultsAndSettings) {
    ctl_message pwx("<pwx_status ip=\"mgmt:27000\" />");
    ustring host, version;
    int32_t port = 0;
    bool adhoc = false, user = false;
    pwx.get_res_pwx_status(host, port, version, adhoc, user);
    EXPECT_EQ(str(host), "mgmt");
    EXPECT_EQ(port, 27000);
    EXPECT_TRUE(adhoc);
    EXPECT_TRUE(user);

    ctl_message change(type::change_settings, "1/2/510");
    change.set_arg_change_settings(2, true);
    EXPECT_FALSE(change.hasattr(attr::backuponbattery));
    EXPECT_FALSE(change.hasattr(attr::backuponwireless));
    EXPECT_EQ(str(change.getattr(attr::ack)), "false");
    int32_t which = 7;
    bool value = true;
    EXPECT_FALSE(change.get_arg_change_settings(which, value));
    EXPECT_EQ(which, 7);
    ctl_message both("<change_settings backuponwireless=\"true\" backuponbattery=\"false\" />");
    EXPECT_TRUE(both.get_arg_change_settings(which, value));
    EXPECT_EQ(which, 0);
    EXPECT_FALSE(value);

    ctl_message wrong(type::cancel, "1/2/511");
    ustring date("kept");
    EXPECT_FALSE(wrong.get_arg_send_max_changed_date(date));
    EXPECT_EQ(str(date), "kept");
}

const ctl_golden::registrar status_cases({
    {"greeting",
     [] {
         ctl_messagep m(new ctl_message(type::greeting, "4242/4243/60"));
         m->set_arg_greeting(pidtype("Hyper-V VSS", 3032), widtype("W1", 0), "7.1.0-0", 4242, "3032-W1#0");
         return m;
     },
     R"x(<greeting max_message_size="268435456" msgver2="3" mid="4242/4243/60" wid="W1#0" version="7.1.0-0" pid="Hyper-V VSS" msgver="2" last_ctl_man_key="3032-W1#0" pidnum="3032" key="3032-W1#0" processid="4242" />)x",
     [](const ctl_messagep& m) {
         ctl_message::greeting_fields f;
         m->get_arg_greeting(f);
         EXPECT_EQ(f.msgver, 3);
         EXPECT_EQ(f.max_message_size, 268435456);
         EXPECT_EQ(f.processid, 4242);
         EXPECT_EQ(str(f.key), "3032-W1#0");
         EXPECT_EQ(str(f.version), "7.1.0-0");
     }},
    {"greeting answer",
     [] {
         ctl_messagep m(new ctl_message(type::greeting, "4242/4243/61"));
         m->set_res_greeting(3, 41234);
         return m;
     },
     R"x(<greeting ctlport="41234" ack="true" mid="4242/4243/61" msgverres="3" />)x",
     [](const ctl_messagep& m) {
         int32_t chosen = 0, port = 0;
         m->get_res_greeting(chosen, port);
         EXPECT_EQ(chosen, 3);
         EXPECT_EQ(port, 41234);
     }},
    {"agent_status",
     [] {
         ctl_message::agent_status_fields f;
         f.cids = cidset("c1");
         f.version = "7.1.0-0";
         f.host = "agent1";
         f.port = 28002;
         f.warning_count = 1;
         f.error_count = 2;
         f.fatal_count = 0;
         f.last_connect = datetime::from_time_t(1700000000);
         f.connect_retries = 3;
         f.total_connect_retries = 9;
         ctl_messagep m(new ctl_message(type::agent_status, "4242/4243/62"));
         m->set_res_agent_status(f);
         return m;
     },
     R"x(<agent_status ack="false" mid="4242/4243/62" total_connect_retries="9" version="7.1.0-0" cid="c1" ip="agent1:28002" error_count="2" last_connect="2023-11-14 22:13:20" connect_retries="3" warning_count="1" fatal_count="0" />)x",
     [](const ctl_messagep& m) {
         ctl_message::agent_status_fields f;
         m->get_res_agent_status(f);
         EXPECT_EQ(str(f.host), "agent1");
         EXPECT_EQ(f.port, 28002);
         EXPECT_EQ(f.error_count, 2);
         EXPECT_EQ(f.total_connect_retries, 9);
         EXPECT_EQ(f.last_connect.value(), datetime::from_time_t(1700000000).value());
     }},
    {"disconnect_notify",
     [] {
         ctl_messagep m(new ctl_message(type::disconnect_notify, "4242/4243/63"));
         m->set_disconnect_stamp(datetime::from_time_t(1700000000), "3032-W1");
         return m;
     },
     R"x(<disconnect_notify mid="4242/4243/63" timestamp="2023-11-14 22:13:20" conn_key="3032-W1" />)x",
     [](const ctl_messagep& m) {
         datetime when;
         ustring key;
         m->getstamp(when, key);
         EXPECT_EQ(when.value(), datetime::from_time_t(1700000000).value());
         EXPECT_EQ(str(key), "3032-W1");
     }},
    {"hfs_status",
     [] {
         ctl_messagep m(new ctl_message(type::hfs_status, "4242/4243/64"));
         m->set_res_hfs_status("server1", 27000, "/clients/c1");
         return m;
     },
     R"x(<hfs_status ack="false" mid="4242/4243/64" ip="server1:27000" path="/clients/c1" />)x",
     [](const ctl_messagep& m) {
         ustring host, path;
         int32_t port = 0;
         m->get_res_hfs_status(host, port, path);
         EXPECT_EQ(str(host), "server1");
         EXPECT_EQ(port, 27000);
         EXPECT_EQ(str(path), "/clients/c1");
     }},
});

}  // namespace
