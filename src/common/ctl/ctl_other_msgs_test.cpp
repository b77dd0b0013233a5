#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ctl/ctl_other_msgs.h"
#include "testing/ctl_golden.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;
using namespace ctl_twp;

std::string str(const ustring& s) { return s.to_std_string(); }

session the_session() { return session{cidset("c1"), pidtype("twp", 3050), widtype("S9", -1)}; }

ctl_messagep make(int t, const char* mid) { return ctl_messagep(new ctl_message(t, mid)); }

void expect_session(const session& s) {
    EXPECT_EQ(str(s.cids.cid()), "c1");
    EXPECT_EQ(s.pid.number(), 3050);
    EXPECT_EQ(str(s.wid.image(true)), "S9");
}

TEST(CtlTwp, OptionalFieldsAndMapsAreWrittenOnlyWhenGiven) {
    ctl_message m(type::twp_start_backup_session, "1/2/980");
    backup_request r;
    r.server_hostname = "srv";
    params none;
    ASSERT_TRUE(set_arg_twp_start_backup_session(m, the_session(), r, none));
    for (int a : {attr::jobid, attr::browse_time, attr::retention_time, attr::saveset_name})
        EXPECT_FALSE(m.hasattr(a)) << ctl_message::attr::image(a);
    EXPECT_TRUE(m.element->children.empty());

    // Read back: absent optional fields leave the caller's values.
    backup_request out;
    out.jobid = "kept";
    out.browse_time = 5;
    session s;
    params p;
    p.set("k", "v");
    ASSERT_TRUE(get_arg_twp_start_backup_session(m, s, out, p));
    EXPECT_EQ(str(out.jobid), "kept");
    EXPECT_EQ(out.browse_time.value_or(0), 5u);
    EXPECT_FALSE(out.retention_time);
    EXPECT_EQ(p.count, 1);

    // A recover answer with an empty save-set map: no ss_params, but params; the first map is
    // left as the caller gave it.
    ctl_message a(type::twp_start_recover_session, "1/2/981");
    params ss, extra;
    extra.set("device", "tape0");
    ASSERT_TRUE(set_res_twp_start_recover_session(a, the_session(), recover_answer(), ss, extra));
    EXPECT_FALSE(a.element->find_child(ustring("ss_params")));
    EXPECT_TRUE(a.element->find_child(ustring("params")));
    params ss_out, extra_out;
    ss_out.set("mine", "1");
    recover_answer ra;
    ASSERT_TRUE(get_res_twp_start_recover_session(a, s, ra, ss_out, extra_out));
    EXPECT_EQ(ss_out.count, 1);
    EXPECT_EQ(str(ss_out.get("mine")), "1");
    EXPECT_EQ(str(extra_out.get("device")), "tape0");
}

TEST(CtlTwp, CountsAtOrAbove2To63SurviveTheSignedText) {
    ctl_message m(type::twp_update_session_progress, "1/2/982");
    progress r{0x8000000000000000ull, ~0ull, 1, 0};
    ASSERT_TRUE(set_arg_twp_update_session_progress(m, the_session(), r));
    EXPECT_EQ(str(m.getattr(attr::bytes_done)), "-9223372036854775808");
    EXPECT_EQ(str(m.getattr(attr::total_bytes)), "-1");
    progress out;
    session s;
    ASSERT_TRUE(get_arg_twp_update_session_progress(m, s, out));
    EXPECT_EQ(out.bytes_done, r.bytes_done);
    EXPECT_EQ(out.total_bytes, r.total_bytes);
    EXPECT_EQ(out.files_done, 1u);
    // Unsigned text written by another sender reads the same; a number that fits nowhere reads 0.
    ctl_message other(R"(<twp_end_session bytes_done="18446744073709551615" files_done="99999999999999999999" />)");
    end_request e;
    params p;
    ASSERT_TRUE(get_arg_twp_end_session(other, s, e, p));
    EXPECT_EQ(e.bytes_done, ~0ull);
    EXPECT_EQ(e.files_done, 0u);
}

TEST(CtlTwp, EveryReaderRefusesASnapupAndTouchesNothing) {
    ctl_message snapup(type::snapup, "1/2/983");
    snapup.set_identity(cidset("other"), pidtype("x", 1), widtype("W", -1));
    session s;
    s.cids = cidset("kept");
    params p;
    backup_request br;
    backup_answer ba;
    recover_request rr;
    recover_answer ra;
    end_request er;
    end_answer ea;
    progress pr;
    ustring text("kept");
    int32_t level = 7;
    bool flag = true;
    const std::function<bool()> readers[] = {
        [&] { return get_arg_twp_start_backup_session(snapup, s, br, p); },
        [&] { return get_res_twp_start_backup_session(snapup, s, ba, p); },
        [&] { return get_arg_twp_start_recover_session(snapup, s, rr, p); },
        [&] { return get_res_twp_start_recover_session(snapup, s, ra, p, p); },
        [&] { return get_arg_twp_end_session(snapup, s, er, p); },
        [&] { return get_res_twp_end_session(snapup, s, ea, p); },
        [&] { return get_arg_twp_abort_session(snapup, s, text); },
        [&] { return get_arg_twp_update_session_progress(snapup, s, pr); },
        [&] { return get_arg_twp_set_log_options(snapup, s, level); },
        [&] { return get_arg_twp_log_message(snapup, s, flag, level, text); },
    };
    for (const auto& read : readers) EXPECT_FALSE(read());
    EXPECT_EQ(str(s.cids.cid()), "kept");
    EXPECT_EQ(str(text), "kept");
    EXPECT_EQ(level, 7);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(set_arg_twp_abort_session(snapup, the_session(), "x"));
    EXPECT_FALSE(snapup.hasattr(attr::reason));
}

const ctl_golden::registrar twp_cases({
    {"twp_start_backup_session request",
     [] {
         ctl_messagep m = make(type::twp_start_backup_session, "4242/4243/120");
         backup_request r;
         r.server_hostname = "nsr1";
         r.client_hostname = "hv01";
         r.backup_type = 1;
         r.backup_level = 9;
         r.policy_backup = true;
         r.policy_name = "gold";
         r.media_pool = "Default";
         r.jobid = "J77";
         r.browse_time = 1767225600;
         r.retention_time = 1798761600;
         r.saveset_name = "VM:hv01";
         params p;
         p.set("level", "full");
         set_arg_twp_start_backup_session(*m, the_session(), r, p);
         return m;
     },
     R"x(<twp_start_backup_session backup_type="1" mid="4242/4243/120" jobid="J77" wid="S9" cid="c1" media_pool="Default" pid="twp" policy_backup="true" client_hostname="hv01" retention_time="1798761600" pidnum="3050" saveset_name="VM:hv01" policy_name="gold" backup_level="9" browse_time="1767225600" server_hostname="nsr1"><params><param value="full" key="level" /></params></twp_start_backup_session>)x",
     [](const ctl_messagep& m) {
         session s;
         backup_request r;
         params p;
         EXPECT_TRUE(get_arg_twp_start_backup_session(*m, s, r, p));
         expect_session(s);
         EXPECT_EQ(str(r.client_hostname), "hv01");
         EXPECT_EQ(r.backup_level, 9);
         EXPECT_TRUE(r.policy_backup);
         EXPECT_EQ(str(r.jobid), "J77");
         EXPECT_EQ(str(r.saveset_name), "VM:hv01");
         EXPECT_EQ(r.retention_time.value_or(0), 1798761600u);
         EXPECT_EQ(str(p.get("level")), "full");
     }},
    {"twp_start_backup_session answer",
     [] {
         ctl_messagep m = make(type::twp_start_backup_session, "4242/4243/121");
         backup_answer r{"ss-1", 2, "sn1", "/dev/nst0", 65536, 5, 0, ""};
         params p;
         set_res_twp_start_backup_session(*m, the_session(), r, p);
         return m;
     },
     R"x(<twp_start_backup_session errorcode="0" errormessage="" mid="4242/4243/121" device_path="/dev/nst0" device_type="2" wid="S9" device_block_size="65536" cid="c1" pid="twp" device_hostname="sn1" saveset_id="ss-1" device_fd="5" pidnum="3050" />)x",
     [](const ctl_messagep& m) {
         session s;
         backup_answer r;
         params p;
         EXPECT_TRUE(get_res_twp_start_backup_session(*m, s, r, p));
         EXPECT_EQ(str(r.device_path), "/dev/nst0");
         EXPECT_EQ(r.device_block_size, 65536);
         EXPECT_EQ(r.device_fd, 5);
         EXPECT_EQ(p.count, 0);
     }},
    {"twp_start_recover_session request",
     [] {
         ctl_messagep m = make(type::twp_start_recover_session, "4242/4243/122");
         recover_request r{"nsr1", "hv01", 3, "ss-1", "clone2", ""};
         params p;
         set_arg_twp_start_recover_session(*m, the_session(), r, p);
         return m;
     },
     R"x(<twp_start_recover_session cloneid="clone2" mid="4242/4243/122" wid="S9" cid="c1" pid="twp" saveset_id="ss-1" recover_type="3" client_hostname="hv01" pidnum="3050" server_hostname="nsr1" />)x",
     [](const ctl_messagep& m) {
         session s;
         recover_request r;
         params p;
         EXPECT_TRUE(get_arg_twp_start_recover_session(*m, s, r, p));
         EXPECT_EQ(r.recover_type, 3);
         EXPECT_EQ(str(r.cloneid), "clone2");
         EXPECT_TRUE(r.jobid.empty());
     }},
    {"twp_start_recover_session answer",
     [] {
         ctl_messagep m = make(type::twp_start_recover_session, "4242/4243/123");
         recover_answer r;
         r.device_type = 2;
         r.device_hostname = "sn1";
         r.device_path = "/dev/nst0";
         r.device_block_size = 65536;
         r.device_fd = 6;
         r.saveset_id = "ss-1";
         r.saveset_name = "VM:hv01";
         r.saveset_time = 1767225600;
         r.saveset_client = "hv01";
         r.saveset_size = 0x8000000000000001ull;
         r.saveset_nclones = 2;
         r.errorcode = 0;
         params ss, p;
         ss.set("retention", "30d");
         p.set("device", "tape0");
         set_res_twp_start_recover_session(*m, the_session(), r, ss, p);
         return m;
     },
     R"x(<twp_start_recover_session errorcode="0" saveset_size="-9223372036854775807" errormessage="" mid="4242/4243/123" device_path="/dev/nst0" saveset_client="hv01" device_type="2" wid="S9" device_block_size="65536" cid="c1" saveset_time="1767225600" pid="twp" device_hostname="sn1" saveset_id="ss-1" device_fd="6" pidnum="3050" saveset_name="VM:hv01" saveset_nclones="2"><ss_params><param value="30d" key="retention" /></ss_params><params><param value="tape0" key="device" /></params></twp_start_recover_session>)x",
     [](const ctl_messagep& m) {
         session s;
         recover_answer r;
         params ss, p;
         EXPECT_TRUE(get_res_twp_start_recover_session(*m, s, r, ss, p));
         EXPECT_EQ(r.saveset_size, 0x8000000000000001ull);
         EXPECT_EQ(r.saveset_time, 1767225600u);
         EXPECT_EQ(r.saveset_nclones, 2);
         EXPECT_EQ(str(ss.get("retention")), "30d");
         EXPECT_EQ(str(p.get("device")), "tape0");
         ASSERT_EQ(m->element->children.size(), 2u);
         EXPECT_EQ(str(m->element->children[0]->getname()), "ss_params");  // save set first
     }},
    {"twp_end_session request",
     [] {
         ctl_messagep m = make(type::twp_end_session, "4242/4243/124");
         params p;
         set_arg_twp_end_session(*m, the_session(), end_request{"backup", 123456789012ull, 42}, p);
         return m;
     },
     R"x(<twp_end_session mid="4242/4243/124" files_done="42" type="backup" wid="S9" cid="c1" pid="twp" pidnum="3050" bytes_done="123456789012" />)x",
     [](const ctl_messagep& m) {
         session s;
         end_request r;
         params p;
         EXPECT_TRUE(get_arg_twp_end_session(*m, s, r, p));
         EXPECT_EQ(str(r.kind), "backup");
         EXPECT_EQ(r.bytes_done, 123456789012ull);
         EXPECT_EQ(r.files_done, 42u);
     }},
    {"twp_end_session answer",
     [] {
         ctl_messagep m = make(type::twp_end_session, "4242/4243/125");
         params p;
         set_res_twp_end_session(*m, the_session(), end_answer{"backup", 7, "media full"}, p);
         return m;
     },
     R"x(<twp_end_session errorcode="7" errormessage="media full" mid="4242/4243/125" type="backup" wid="S9" cid="c1" pid="twp" pidnum="3050" />)x",
     [](const ctl_messagep& m) {
         session s;
         end_answer r;
         params p;
         EXPECT_TRUE(get_res_twp_end_session(*m, s, r, p));
         EXPECT_EQ(r.errorcode, 7);
         EXPECT_EQ(str(r.errormessage), "media full");
     }},
    {"twp_abort_session",
     [] {
         ctl_messagep m = make(type::twp_abort_session, "4242/4243/126");
         set_arg_twp_abort_session(*m, the_session(), "operator <abort>");
         return m;
     },
     R"x(<twp_abort_session mid="4242/4243/126" wid="S9" cid="c1" pid="twp" pidnum="3050" reason="operator &lt;abort&gt;" />)x",
     [](const ctl_messagep& m) {
         session s;
         ustring reason;
         EXPECT_TRUE(get_arg_twp_abort_session(*m, s, reason));
         expect_session(s);
         EXPECT_EQ(str(reason), "operator <abort>");
     }},
    {"twp_update_session_progress",
     [] {
         ctl_messagep m = make(type::twp_update_session_progress, "4242/4243/127");
         set_arg_twp_update_session_progress(*m, the_session(), progress{1024, 4096, 3, 12});
         return m;
     },
     R"x(<twp_update_session_progress mid="4242/4243/127" files_done="3" wid="S9" cid="c1" pid="twp" total_bytes="4096" pidnum="3050" total_files="12" bytes_done="1024" />)x",
     [](const ctl_messagep& m) {
         session s;
         progress r;
         EXPECT_TRUE(get_arg_twp_update_session_progress(*m, s, r));
         EXPECT_EQ(r.total_bytes, 4096u);
         EXPECT_EQ(r.total_files, 12u);
     }},
    {"twp_set_log_options",
     [] {
         ctl_messagep m = make(type::twp_set_log_options, "4242/4243/128");
         set_arg_twp_set_log_options(*m, the_session(), 4);
         return m;
     },
     R"x(<twp_set_log_options log_level="4" mid="4242/4243/128" wid="S9" cid="c1" pid="twp" pidnum="3050" />)x",
     [](const ctl_messagep& m) {
         session s;
         int32_t level = 0;
         EXPECT_TRUE(get_arg_twp_set_log_options(*m, s, level));
         EXPECT_EQ(level, 4);
     }},
    {"twp_log_message",
     [] {
         ctl_messagep m = make(type::twp_log_message, "4242/4243/129");
         set_arg_twp_log_message(*m, the_session(), true, 2, "disk \"D:\" is full");
         return m;
     },
     R"x(<twp_log_message log_level="2" mid="4242/4243/129" send_to_server="true" wid="S9" cid="c1" log_message="disk &quot;D:&quot; is full" pid="twp" pidnum="3050" />)x",
     [](const ctl_messagep& m) {
         session s;
         bool send = false;
         int32_t level = 0;
         ustring text;
         EXPECT_TRUE(get_arg_twp_log_message(*m, s, send, level, text));
         EXPECT_TRUE(send);
         EXPECT_EQ(level, 2);
         EXPECT_EQ(str(text), "disk \"D:\" is full");
     }},
});

}  // namespace
