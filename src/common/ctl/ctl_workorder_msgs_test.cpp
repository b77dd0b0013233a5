#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_message.h"
#include "diag/xflag.h"
#include "testing/ctl_golden.h"
#include "testing/log_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

TEST(CtlWorkorderMessages, CancelCarriesTheTargetWorkOrder) {
    for (int seq : {3, -1}) {
        ctl_message m(type::cancel, "1/2/400");
        m.set_arg_cancel(pidtype("x", 3032), widtype("W1", seq), "agent");
        const char* expect = seq >= 0 ? "W1#3" : "W1";
        EXPECT_EQ(str(m.getattr(attr::wid)), expect);
        EXPECT_EQ(str(m.getattr(attr::targetwid)), expect);
        cidset c;
        pidtype p;
        widtype w, t;
        ustring from;
        ASSERT_TRUE(m.get_arg_cancel(c, p, w, t, from));
        EXPECT_TRUE(t == widtype("W1", seq));
        EXPECT_EQ(str(from), "agent");
    }
    ctl_message bare(type::cancel, "1/2/401");
    cidset c;
    pidtype p;
    widtype w, t;
    EXPECT_FALSE(bare.get_arg_cancel(c, p, w, t));
}

TEST(CtlWorkorderMessages, PhaseNameIsCutAtACharacterBoundary) {
    struct {
        const char* phase;
        const char* carried;
    } cases[] = {
        {"snapshot12", "snapshot"},
        {"copy", "copy"},
        {"abcdefgh", "abcdefgh"},
        {"abcdef\xc3\xa9xyz", "abcdef\xc3\xa9"},         // é ends at byte 8: kept
        {"abcdefg\xc3\xa9xyz", "abcdefg"},                // é would straddle byte 8: left out
        {"ab\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "ab\xe2\x82\xac\xe2\x82\xac"},  // €€ fit, the third does not
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        ctl_message m(type::progress_request, "1/2/410");
        m.set_arg_progress_request(cidset("c1"), pidtype("x", 3032), widtype("W1", -1), c.phase, true);
        EXPECT_EQ(str(m.getattr(attr::phaseName)), c.carried);
        EXPECT_EQ(str(m.getattr(attr::ack)), "yes");
        EXPECT_TRUE(m.getack());
    }
}

TEST(CtlWorkorderMessages, StatusReplyChildrenAndFinish) {
    log_capture log;
    ctl_message::workorder_status_fields in;
    in.cids = cidset("c1");
    in.pid = pidtype("x", 3032);
    in.wid = widtype("W1", 0);
    in.start = datetime::from_time_t(1700000000);
    in.duration = 36000000000ull;
    in.progress = ctl_messagep(new ctl_message(type::sessionprogress, "1/2/420"));
    in.work = "backup";
    ctl_message m(type::workorder_status, "1/2/421");
    EXPECT_TRUE(m.set_res_workorder_status(in));
    ctl_message::workorder_status_fields out;
    out.errormessage = "kept";
    EXPECT_TRUE(m.get_res_workorder_status(out));
    EXPECT_FALSE(out.finished);
    EXPECT_EQ(out.finish.value(), ~uint64_t{0});
    EXPECT_EQ(out.exitcode, 0);
    EXPECT_EQ(str(out.errormessage), "kept");
    EXPECT_EQ(out.duration, 36000000000ull);
    EXPECT_EQ(str(out.work), "backup");

    m.element->children.push_back(m.element->children[0]);  // two children
    EXPECT_FALSE(m.get_res_workorder_status(out));
    xml_messagep child;
    bool finished = true;
    EXPECT_FALSE(m.get_res_workorder_status(child, finished));
    EXPECT_FALSE(child);
    EXPECT_FALSE(finished);
}

TEST(CtlWorkorderMessages, ListCountIsCheckedAgainstTheChildren) {
    log_capture log;
    std::vector<ctl_messagep> list{ctl_messagep(new ctl_message(type::snapup, "1/2/430")),
                                   ctl_messagep(new ctl_message(type::restore, "1/2/431"))};
    ctl_message m(type::workorder_list, "1/2/432");
    m.set_res_workorder_list(list);
    EXPECT_TRUE(list.empty());
    int32_t count = -1;
    std::vector<ctl_messagep> back;
    EXPECT_TRUE(m.get_res_workorder_list(count, back));
    EXPECT_EQ(count, 2);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->gettype(), type::restore);

    // A count from the peer larger than the children: the list holds only what is there.
    ctl_message lying("<workorder_list count=\"1000000\"><snapup /></workorder_list>");
    std::vector<ctl_messagep> got;
    EXPECT_FALSE(lying.get_res_workorder_list(count, got));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(got.size(), 1u);
}

TEST(CtlWorkorderMessages, StartProgressTakesExactlyOneOrder) {
    log_capture log;
    ctl_message start(type::start_progress_qvtar, "1/2/440");
    EXPECT_FALSE(start.set_arg_start_progress_qvtar(ctl_messagep(new ctl_message(type::validate, "1/2/441"))));
    EXPECT_EQ(start.element->children.size(), 1u);
    ctl_messagep out;
    EXPECT_TRUE(start.get_arg_start_progress_qvtar(out));
    EXPECT_EQ(out->gettype(), type::validate);
    EXPECT_FALSE(start.set_arg_start_progress_qvtar(ctl_messagep()));
    start.set_arg_start_progress_qvtar(ctl_messagep(new ctl_message(type::snapup, "1/2/442")));
    ctl_messagep none;
    EXPECT_FALSE(start.get_arg_start_progress_qvtar(none));
    EXPECT_FALSE(none);
}

const ctl_golden::registrar workorder_message_cases({
    {"cancel",
     [] {
         ctl_messagep m(new ctl_message(type::cancel, "4242/4243/50"));
         m->set_arg_cancel(pidtype("Hyper-V VSS", 3032), widtype("W1", 3), "scc");
         return m;
     },
     R"x(<cancel mid="4242/4243/50" targetwid="W1#3" wid="W1#3" pid="Hyper-V VSS" pidnum="3032" requestfrom="scc" />)x",
     [](const ctl_messagep& m) {
         cidset c;
         pidtype p;
         widtype w, t;
         ustring from;
         EXPECT_TRUE(m->get_arg_cancel(c, p, w, t, from));
         EXPECT_TRUE(t == widtype("W1", 3));
         EXPECT_EQ(str(from), "scc");
     }},
    {"progress_request",
     [] {
         ctl_messagep m(new ctl_message(type::progress_request, "4242/4243/51"));
         m->set_arg_progress_request(cidset("c1", "t1"), pidtype("Hyper-V VSS", 3032), widtype("W1", -1), "snapshotting", false);
         return m;
     },
     R"x(<progress_request ack="no" mid="4242/4243/51" phaseName="snapshot" type="progress" wid="W1" cid="c1" targetCid="t1" pid="Hyper-V VSS" pidnum="3032" />)x",
     [](const ctl_messagep& m) {
         EXPECT_EQ(str(m->getattr(attr::phaseName)), "snapshot");
         EXPECT_FALSE(m->getack());
     }},
    {"workorder_status",
     [] {
         ctl_message::workorder_status_fields f;
         f.cids = cidset("c1");
         f.pid = pidtype("Hyper-V VSS", 3032);
         f.wid = widtype("W1", 0);
         f.start = datetime::from_time_t(1700000000);
         f.duration = 90000000000ull;
         f.progress = ctl_messagep(new ctl_message(type::sessionprogress, "4242/4243/52"));
         f.finished = true;
         f.finish = datetime::from_time_t(1700009000);
         f.exitcode = 0x20000014;
         f.errormessage = "completed with errors";
         f.work = "backup";
         ctl_messagep m(new ctl_message(type::workorder_status, "4242/4243/53"));
         m->set_res_workorder_status(f);
         return m;
     },
     R"x(<workorder_status errormessage="completed with errors" ack="false" mid="4242/4243/53" work="backup" wid="W1#0" exitcode="536870932" cid="c1" pid="Hyper-V VSS" cumlative_duration="02:30:00" pidnum="3032" finishUTC="2023-11-15 00:43:20" startUTC="2023-11-14 22:13:20"><sessionprogress mid="4242/4243/52" /></workorder_status>)x",
     [](const ctl_messagep& m) {
         ctl_message::workorder_status_fields f;
         EXPECT_TRUE(m->get_res_workorder_status(f));
         EXPECT_TRUE(f.finished);
         EXPECT_EQ(f.exitcode, 0x20000014);
         EXPECT_EQ(f.finish.value(), datetime::from_time_t(1700009000).value());
         EXPECT_EQ(f.duration, 90000000000ull);
         EXPECT_EQ(f.progress->gettype(), type::sessionprogress);
     }},
    {"start_progress_qvtar",
     [] {
         ctl_messagep order(new ctl_message(type::snapup, "4242/4243/54"));
         order->set_arg_snapup(pidtype("Hyper-V VSS", 3032), widtype("W1", 0));
         order->set_arg_snapup_msgver(2);
         ctl_messagep m(new ctl_message(type::start_progress_qvtar, "4242/4243/55"));
         m->set_arg_start_progress_qvtar(order);
         return m;
     },
     R"x(<start_progress_qvtar mid="4242/4243/55"><snapup mid="4242/4243/54" wid="W1#0" pid="Hyper-V VSS" msgver="2" pidnum="3032" /></start_progress_qvtar>)x",
     [](const ctl_messagep& m) {
         ctl_messagep order;
         EXPECT_TRUE(m->get_arg_start_progress_qvtar(order));
         EXPECT_EQ(order->getmsgver(), 2);
     }},
});

}  // namespace
