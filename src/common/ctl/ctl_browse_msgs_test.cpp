#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_message.h"
#include "testing/ctl_golden.h"
#include "testing/log_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

std::vector<xml_messagep> items(int n) {
    std::vector<xml_messagep> v;
    for (int i = 0; i < n; ++i) {
        xml_messagep e(new xml_message(ustring("item")));
        e->set("name", ustring::format("vm%d", i));
        v.push_back(e);
    }
    return v;
}

TEST(CtlBrowseMessages, ListingAnswerAndItsCountCheck) {
    log_capture log;
    ctl_message::browse_listing l;
    l.pid = pidtype("Hyper-V GLR", 3033);
    l.path = "C:\\";
    l.maxelems = 2;
    l.items = items(3);  // one more than maxelems: accepted
    ctl_message m(type::browse_contents, "1/2/600");
    m.set_browse_contents(l);
    EXPECT_EQ(log.count("assert error"), 0);
    EXPECT_FALSE(m.hasattr(attr::errno_));
    EXPECT_FALSE(m.hasattr(attr::env_locale_cs));
    l.maxelems = 5;
    ctl_message bad(type::browse_contents, "1/2/601");
    bad.set_browse_contents(l);
    EXPECT_EQ(log.count("assert error"), 1);
    EXPECT_EQ(bad.element->children.size(), 3u);

    // A peer's maxelems is only checked against the items actually there.
    ctl_message lying("<browse_contents wid=\"Browse\" maxelems=\"100000\"><item /><item /></browse_contents>");
    pidtype pid;
    ustring path;
    int32_t maxelems = 0;
    std::vector<xml_messagep> got;
    EXPECT_FALSE(lying.get_res_browse_contents(pid, path, maxelems, got));
    EXPECT_EQ(got.size(), 2u);

    ctl_message with_header("<browse_contents wid=\"Browse\" maxelems=\"4\"><header n=\"1\" /><i /><i /><i /><i /></browse_contents>");
    xml_messagep header;
    got.clear();
    EXPECT_TRUE(with_header.get_res_browse_contents(pid, path, maxelems, got, &header));
    ASSERT_TRUE(header);
    EXPECT_EQ(got.size(), 4u);
    got.clear();
    EXPECT_FALSE(with_header.get_res_browse_contents(pid, path, maxelems, got));  // five children, maxelems 4
    EXPECT_EQ(got.size(), 5u);
}

TEST(CtlBrowseMessages, RequestsMustCarryTheBrowseId) {
    ctl_message m("<browse_contents wid=\"W1\" type=\"logs\" path=\"C:\\x\" browsetimeout=\"30\" />");
    ustring kind("kept");
    EXPECT_FALSE(m.get_arg_browse_contents_type(kind));
    EXPECT_EQ(str(kind), "kept");
    pidtype pid;
    ustring path;
    int32_t timeout = 0;
    EXPECT_FALSE(m.get_arg_browse_contents(pid, path, timeout));
    EXPECT_EQ(timeout, 30);  // filled either way
    ustring untouched("u");
    EXPECT_FALSE(m.get_arg_browse_contents(pid, untouched));
    EXPECT_EQ(str(untouched), "u");
}

const ctl_golden::registrar browse_cases({
    {"browse request",
     [] {
         ctl_messagep m(new ctl_message(type::browse_contents, "4242/4243/70"));
         m->set_arg_browse_contents(pidtype("Hyper-V GLR", 3033), "C:\\VMs", 5);
         return m;
     },
     R"x(<browse_contents ack="true" mid="4242/4243/70" wid="Browse" pid="Hyper-V GLR" msgver="5" path="C:\VMs" pidnum="3033" />)x",
     [](const ctl_messagep& m) {
         pidtype pid;
         ustring path;
         EXPECT_TRUE(m->get_arg_browse_contents(pid, path));
         EXPECT_EQ(str(path), "C:\\VMs");
         EXPECT_EQ(pid.number(), 3033);
     }},
    {"browse listing",
     [] {
         ctl_message::browse_listing l;
         l.pid = pidtype("Hyper-V GLR", 3033);
         l.path = "C:\\VMs";
         l.maxelems = 2;
         l.items = items(2);
         l.msgver = 5;
         l.locale = "UTF-8";
         ctl_messagep m(new ctl_message(type::browse_contents, "4242/4243/71"));
         m->set_browse_contents(l);
         return m;
     },
     R"x(<browse_contents ack="false" mid="4242/4243/71" wid="Browse" pid="Hyper-V GLR" msgver="5" path="C:\VMs" incomplete="0" pidnum="3033" env-locale-cs="UTF-8" inprogress="false" maxelems="2" supports-filters="false"><item name="vm0" /><item name="vm1" /></browse_contents>)x",
     [](const ctl_messagep& m) {
         pidtype pid;
         ustring path;
         int32_t maxelems = 0;
         std::vector<xml_messagep> got;
         EXPECT_TRUE(m->get_res_browse_contents(pid, path, maxelems, got));
         EXPECT_EQ(maxelems, 2);
         EXPECT_EQ(got.size(), 2u);
     }},
    {"browse in progress",
     [] {
         ctl_messagep m(new ctl_message(type::browse_contents, "4242/4243/72"));
         m->set_res_browse_contents_inprogress(pidtype("Hyper-V GLR", 3033), "C:\\VMs", 15, "Mounting the backup");
         return m;
     },
     R"x(<browse_contents checkbacksecs="15" ack="false" mid="4242/4243/72" wid="Browse" desc="Mounting the backup" pid="Hyper-V GLR" msgver="5" path="C:\VMs" incomplete="1" pidnum="3033" inprogress="true" maxelems="-1" />)x",
     [](const ctl_messagep& m) {
         EXPECT_EQ(m->getintattr(attr::maxelems), -1);
         EXPECT_EQ(m->getmsgver(), 5);
         EXPECT_TRUE(m->getboolattr(attr::inprogress, false));
     }},
});

}  // namespace
