#include <gtest/gtest.h>

#include <string>

#include "ctl/ctl_message.h"
#include "testing/ctl_golden.h"
#include "util/exitcodes.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }
datetime at(const char* text) { return datetime(ustring(text)); }

ctl_messagep wrapup(uint32_t exitcode, const uint64_t* backuptime = nullptr, const uint64_t* original = nullptr) {
    ctl_messagep m(new ctl_message(type::status_wrapup_summary, "1/2/900"));
    m->set_res_status_wrapup_summary("3032-W1#0", cidset("c1"), pidtype("Hyper-V VSS", 3032), widtype("W1", 0),
                                     at("2026-12-18 01:00:00"), at("2026-12-18 02:00:00"), "qvtar", exitcode,
                                     xml_messagep(new xml_message(ustring("summary"))), backuptime, original);
    return m;
}

TEST(CtlProgress, WrapupOutcomeOfEveryKindOfExitCode) {
    struct row {
        uint32_t exitcode;
        int32_t errorcode, outcome;
        bool texts;
    };
    const row rows[] = {
        {EXIT_OK, 0, 20, false},
        {EXIT_OK_WITH_ERRORS, 10020, 20, true},
        {EXIT_OK_WITH_OPENFILES, 10010, 20, true},
        {EXIT_CANCELED, 10013, 21, true},
        {EXIT_LIMIT_EXCEEDED, 10032, 21, true},
        {EXIT_SIGTERM, 10023, 21, true},
        {EXIT_PLUGIN_ERROR_14, 10064, 22, true},
        {0x20000041u, 10007, 22, true},  // past the exit codes: a miscellaneous error
        {5u, 10007, 22, true},           // a Windows error, not an exit code
        {0xffffffffu, 10007, 22, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.exitcode);
        ctl_messagep m = wrapup(r.exitcode);
        ctl_message::wrapup_fields f;
        m->get_res_status_wrapup_summary(f);
        EXPECT_EQ(f.errorcode, r.errorcode);
        EXPECT_EQ(f.exitcode, r.outcome);
        EXPECT_EQ(m->hasattr(attr::errormessage), r.texts);
        EXPECT_EQ(m->hasattr(attr::errorrealm), r.texts);
        EXPECT_EQ(f.numbytes, 0);
        EXPECT_EQ(f.newbytes, 0);
    }
    EXPECT_EQ(str(wrapup(EXIT_CANCELED)->getattr(attr::errormessage)), "code 536870925: externally cancelled");
}

TEST(CtlProgress, WrapupBackupTimesAndItsOneChild) {
    const uint64_t zero = 0, big = 0xfedcba9876543210ull;
    ctl_messagep none = wrapup(EXIT_OK, nullptr, &zero);
    EXPECT_FALSE(none->hasattr(attr::backuptime));
    EXPECT_FALSE(none->hasattr(attr::original_backuptime));
    ctl_message::wrapup_fields f;
    uint64_t bt = 7, ot = 7;
    none->get_res_status_wrapup_summary(f, &bt, &ot);
    EXPECT_EQ(bt, 0u);
    EXPECT_EQ(ot, 0u);

    ctl_messagep both = wrapup(EXIT_OK, &big, &big);
    both->get_res_status_wrapup_summary(f, &bt, &ot);
    EXPECT_EQ(bt, big);
    EXPECT_EQ(ot, big);
    ustring text;
    EXPECT_TRUE(both->get_res_status_wrapup_summary_backuptime(text));
    EXPECT_EQ(str(text), "18364758544493064720");

    // No summary, or two: an empty element, the figures read all the same.
    for (int children : {0, 2}) {
        ctl_message m("<status_wrapup_summary exitcode=\"21\" errorcode=\"10013\" />");
        for (int i = 0; i < children; ++i) m.append_child(xml_messagep(new xml_message(ustring("summary"))));
        xml_messagep summary(new xml_message(ustring("stale")));
        EXPECT_FALSE(m.get_res_status_wrapup_summary(summary));
        EXPECT_FALSE(summary);
        m.get_res_status_wrapup_summary(f);
        EXPECT_FALSE(f.summary);
        EXPECT_EQ(f.exitcode, 21);
    }

    // The strict readers refuse a message of another type and leave their outputs.
    ctl_message other(type::cancel, "1/2/901");
    text = "kept";
    EXPECT_FALSE(other.get_res_status_wrapup_summary_backuptime(text));
    EXPECT_EQ(str(text), "kept");
    xml_messagep element(new xml_message(ustring("kept")));
    EXPECT_FALSE(other.get_arg_sessionprogress(element));
    EXPECT_TRUE(element);
    EXPECT_FALSE(other.iskeepalive());
}

TEST(CtlProgress, ProgressAroundAGivenElementKeepsItsOwnMid) {
    xml_messagep given(new xml_message(ustring("sessionprogress")));
    given->set(ustring("mid"), ustring("9/9/999"));
    given->set(ustring("files"), ustring("12"));
    ctl_message m(type::sessionprogress, "1/2/910");
    m.set_arg_sessionprogress(-1, ustring(), 100, "srv", at("2026-12-18 01:00:00"), false, given);
    EXPECT_EQ(m.element.get(), given.get());  // shared, not copied
    EXPECT_EQ(str(m.getmid()), "1/2/910");
    EXPECT_EQ(str(m.element->getattr(ustring("files"))), "12");
    EXPECT_FALSE(m.hasattr(attr::bytes));
    EXPECT_FALSE(m.hasattr(attr::filename));
    double bytes = -5, estimated = 0;
    ustring file("stale"), server;
    datetime when;
    bool paused = true;
    xml_messagep element;
    ASSERT_TRUE(m.get_arg_sessionprogress(bytes, estimated, file, server, when, paused, element));
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(str(file), "");
    EXPECT_FALSE(paused);
    EXPECT_FALSE(m.iskeepalive());
    ctl_message keepalive("<sessionprogress keepalive=\"YES\" />");
    EXPECT_TRUE(keepalive.iskeepalive());
}

const ctl_golden::registrar progress_cases({
    {"sessionprogress",
     [] {
         ctl_messagep m(new ctl_message(type::sessionprogress, "4242/4243/90"));
         m->set_arg_sessionprogress(1048576, "C:\\VMs\\disk.vhdx", 2097152, "kmo1", at("2026-12-18 01:02:03"), true);
         return m;
     },
     R"x(<sessionprogress mid="4242/4243/90" filename="C:\VMs\disk.vhdx" keepalive="false" bytes="1048576" timestamp="2026-12-18 01:02:03" paused="1" estimatedbytes="2097152" server_name="kmo1" />)x",
     [](const ctl_messagep& m) {
         double bytes = 0, estimated = 0;
         ustring file, server;
         datetime when;
         bool paused = false;
         xml_messagep element;
         EXPECT_TRUE(m->get_arg_sessionprogress(bytes, estimated, file, server, when, paused, element));
         EXPECT_EQ(bytes, 1048576);
         EXPECT_EQ(estimated, 2097152);
         EXPECT_EQ(str(file), "C:\\VMs\\disk.vhdx");
         EXPECT_EQ(str(server), "kmo1");
         EXPECT_EQ(when.value(), at("2026-12-18 01:02:03").value());
         EXPECT_TRUE(paused);
         EXPECT_EQ(element.get(), m->element.get());
         EXPECT_FALSE(m->iskeepalive());
     }},
    {"status_wrapup_summary",
     [] {
         const uint64_t bt = 1766019723, ot = 1766000000;
         ctl_messagep m = wrapup(EXIT_CANCELED, &bt, &ot);
         m->setmid("4242/4243/91");
         m->set_push_update_pre_restart();
         return m;
     },
     R"x(<status_wrapup_summary errorcode="10013" errormessage="code 536870925: externally cancelled" original_backuptime="1766000000" mid="4242/4243/91" push_update_pre_restart="true" wid="W1#0" exitcode="21" cid="c1" newbytes="0" numbytes="0" pid="Hyper-V VSS" pidnum="3032" last_ctl_man_key="3032-W1#0" backuptime="1766019723" key="3032-W1#0" errorrealm="qvtar" finishUTC="2026-12-18 02:00:00" startUTC="2026-12-18 01:00:00"><summary /></status_wrapup_summary>)x",
     [](const ctl_messagep& m) {
         ctl_message::wrapup_fields f;
         uint64_t bt = 0, ot = 0;
         m->get_res_status_wrapup_summary(f, &bt, &ot);
         ASSERT_TRUE(f.summary);
         EXPECT_EQ(str(f.summary->getname()), "summary");
         EXPECT_EQ(f.start.value(), at("2026-12-18 01:00:00").value());
         EXPECT_EQ(f.finish.value(), at("2026-12-18 02:00:00").value());
         EXPECT_EQ(str(f.errorrealm), "qvtar");
         EXPECT_EQ(f.exitcode, 21);
         EXPECT_EQ(f.errorcode, 10013);
         EXPECT_EQ(bt, 1766019723u);
         EXPECT_EQ(ot, 1766000000u);
         bool push = false;
         m->get_push_update_pre_restart(push);
         EXPECT_TRUE(push);
         EXPECT_EQ(str(m->getkey()), "3032-W1#0");
         EXPECT_EQ(str(m->get_cids().cid()), "c1");
     }},
});

}  // namespace
