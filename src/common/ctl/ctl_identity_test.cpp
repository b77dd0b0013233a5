#include <gtest/gtest.h>

#include <string>

#include "testing/ctl_trace_on.h"
#include "ctl/ctl_basic.h"
#include "ctl/ctl_mask.h"
#include "ctl/ctl_message.h"
#include "diag/xflag.h"
#include "flags/flagclasses.h"
#include "logs/output.h"
#include "testing/ctl_golden.h"
#include "testing/flag_table.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

std::string str(const ustring& s) { return s.to_std_string(); }

TEST(CtlIdentity, WritersAndReaders) {
    ctl_message m(type::snapup, "1/2/100");
    m.set_identity(cidset("c1", "0", "hk9", ""), pidtype("Hyper-V VSS", 3032), widtype("W7", 2));
    EXPECT_EQ(str(m.getattr(attr::cid)), "c1");
    EXPECT_FALSE(m.hasattr(attr::targetCid));  // "0" is not written
    EXPECT_EQ(str(m.getattr(attr::hkCid)), "hk9");
    EXPECT_FALSE(m.hasattr(attr::targetUUID));
    EXPECT_EQ(str(m.getattr(attr::pidnum)), "3032");
    EXPECT_EQ(str(m.getattr(attr::wid)), "W7#2");

    EXPECT_TRUE(m.getwid() == widtype("W7", 2));
    EXPECT_TRUE(m.get_pid() == pidtype("Hyper-V VSS", 3032));
    const cidset c = m.get_cids();
    EXPECT_EQ(str(c.get(cidset::client)), "c1");
    EXPECT_EQ(str(c.get(cidset::manager_client)), "hk9");

    ctl_message bare(type::snapup, "1/2/101");
    bare.set_cids(cidset(""));
    EXPECT_TRUE(bare.hasattr(attr::cid));  // always written, also when empty
    EXPECT_EQ(bare.get_pid().number(), 0);  // "pidnum" absent reads 0
}

TEST(CtlIdentity, KeysAreMadeUpFromTypeAndIdentity) {
    struct {
        const char* label;
        int t;
        const char* pid;
        int pidnum;
        const char* wid;
        const char* targetwid;
        const char* target_cid;
        const char* key;
    } cases[] = {
        {"browse uses the browse id", type::browse_contents, "x", 1032, "W9", nullptr, nullptr, "1032-Browse"},
        {"cancel uses targetwid", type::cancel, "x", 3032, "W1", "W2#4", nullptr, "3032-W2#4"},
        {"others use wid", type::snapup, "x", 3032, "W7#2", nullptr, "c1", "3032-W7#2"},
        {"kind 16 adds the target client", type::snapup, "x", 16, "W7#2", nullptr, "c1", "16-W7#2-c1"},
        {"kind 39 adds the target client", type::restore, "x", 1039, "W7", nullptr, "c2", "1039-W7-c2"},
        {"a target client of 0 adds nothing", type::restore, "x", 1039, "W7", nullptr, "0", "1039-W7"},
        {"no identity at all", type::status_get, nullptr, 0, nullptr, nullptr, nullptr, "0-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ctl_message m(c.t, "1/2/110");
        if (c.pid) m.set_pid(pidtype(c.pid, c.pidnum));
        if (c.wid) m.set_text(attr::wid, c.wid);
        if (c.targetwid) m.set_text(attr::targetwid, c.targetwid);
        if (c.target_cid) m.set_text(attr::targetCid, c.target_cid);
        EXPECT_EQ(str(m.getkey()), c.key);
        EXPECT_EQ(str(m.getattr(attr::key)), c.key);
        EXPECT_EQ(str(m.getattr(attr::last_ctl_man_key)), c.key);
    }
    EXPECT_EQ(str(ctl_message::make_key(pidtype(), widtype::zero(), ctl_message::cid_zero())), "-1-0");
    EXPECT_EQ(str(ctl_message::make_key(pidtype("p", 3016), widtype("W7", 2), cidset("c1"))), "3016-W7#2-c1");

    ctl_message exit_notice(type::subprocess_exit_notify, "1/2/111");
    exit_notice.set_pid(pidtype("x", 3032));
    EXPECT_TRUE(exit_notice.getkey().empty());
    EXPECT_FALSE(exit_notice.hasattr(attr::key));
}

TEST(CtlIdentity, SetKeyTwiceAndMismatchedManagerKey) {
    log_capture log;
    ctl_trace_on on;
    output_capture out;
    ctl_message m(type::snapup, "1/2/120");
    EXPECT_TRUE(m.setkey("3032-W1"));
    EXPECT_EQ(log.count("overwriting last_ctl_man_key"), 0);
    EXPECT_TRUE(m.setkey("3032-W2"));
    EXPECT_EQ(log.count("ctl_message::setkey overwriting last_ctl_man_key (old:'3032-W1' new:'3032-W2')"), 1);
    EXPECT_EQ(str(m.getattr(attr::key)), str(m.getattr(attr::last_ctl_man_key)));

    m.set_text(attr::last_ctl_man_key, "3032-w2");  // differs only in case: no complaint
    EXPECT_EQ(str(m.getkey()), "3032-W2");
    EXPECT_EQ(out.count(output::ERROR, "does not match"), 0);
    m.set_text(attr::last_ctl_man_key, "3032-W3");
    EXPECT_EQ(str(m.getkey()), "3032-W2");
    EXPECT_EQ(out.count(output::ERROR, "Key from plug-in does not match key from plug-in manager ('3032-W2' != '3032-W3')"), 1);
}

// An object that tells its key, as connections, states and managers do.
class keyed : public countptr {
public:
    explicit keyed(const char* key) : key_(key) {}
    ustring getkey() const { return key_; }

private:
    ustring key_;
};

TEST(CtlIdentity, SetKeyFromTheHandleOfAKeyOwner) {
    ctl_message m(type::status_wrapup_summary, "1/2/121");
    EXPECT_TRUE(m.setkey(refcounter<keyed>(new keyed("3032-W7#2"))));
    EXPECT_EQ(str(m.getattr(attr::key)), "3032-W7#2");
    EXPECT_EQ(str(m.getattr(attr::last_ctl_man_key)), "3032-W7#2");
    EXPECT_FALSE(m.setkey(refcounter<keyed>()));  // an empty handle writes nothing
    EXPECT_EQ(str(m.getattr(attr::key)), "3032-W7#2");
    ctl_message bare{xml_messagep()};
    bare.element = xml_messagep();
    EXPECT_FALSE(bare.setkey(refcounter<keyed>(new keyed("k"))));
}

TEST(CtlIdentity, CopyIdentityAndResponse) {
    ctl_messagep request(new ctl_message(type::snapup, "9/8/77"));
    request->set_identity(cidset("c1", "t1"), pidtype("Hyper-V VSS", 3032), widtype("W5", 1));
    ctl_message response(request);
    EXPECT_EQ(response.gettype(), type::snapup);
    EXPECT_EQ(str(response.getmid()), "9/8/77");
    EXPECT_EQ(str(response.getattr(attr::targetCid)), "t1");
    EXPECT_EQ(str(response.getattr(attr::pid)), "Hyper-V VSS");
    EXPECT_EQ(str(response.getattr(attr::key)), "3032-W5#1");
    EXPECT_EQ(str(request->getattr(attr::key)), "3032-W5#1");  // made up in the request as well

    ctl_message from_null{ctl_messagep()};
    EXPECT_TRUE(from_null.element->getname().empty());
    EXPECT_TRUE(from_null.element->keys().empty());
}

TEST(CtlIdentity, CustomActionOnlyOnWorkOrders) {
    log_capture log;
    ctl_trace_on on;
    for (int t : {static_cast<int>(type::snapup), static_cast<int>(type::restore), static_cast<int>(type::validate)}) {
        ctl_message m(t, "1/2/130");
        m.enter_customaction_attr("run-script");
        EXPECT_EQ(str(m.get_customaction_attr()), "run-script") << t;
    }
    ctl_message cancel(type::cancel, "1/2/131");
    cancel.set_text(attr::customaction, "x");
    cancel.enter_customaction_attr("y");
    EXPECT_EQ(str(cancel.getattr(attr::customaction)), "x");
    EXPECT_TRUE(cancel.get_customaction_attr().empty());
    EXPECT_EQ(log.count("ctl_message::get_customaction_attr Invalid ctl_message type to access custom_action attribute"), 1);
    EXPECT_EQ(log.count("ctl_message::enter_customaction_attr Invalid ctl_message type to enter custom_action attribute"), 1);
}

// ---- masking

class secret_table : public test_flag_table {
public:
    secret_table() {
        addflag(new hiddenstringflag(&secret, "vcenter-secret", "", 2, ""));
        addflag(new stringflag(&plain, "comment", "", 2, ""));
    }
    ustring secret, plain;
};

TEST(CtlMask, TicketPasswordsAndSecretFlagsAreMaskedInACopy) {
    secret_table table;
    const uflags* before = ctl_mask::set_flag_table(&table);
    ctl_message m(
        "<snapup mid=\"1/2/140\" ticket=\"T-123\">"
        "<directives>"
        "<flag name=\"password\" value=\"pw1\" type=\"PASSWORD\" />"
        "<flag name=\"vcenter-secret\" value=\"s3cr3t\" type=\"string\" />"
        "<flag name=\"comment\" value=\"hello\" type=\"string\" />"
        "<group><inner><flag name=\"deep\" value=\"pw3\" type=\"Password\" /></inner></group>"
        "</directives>"
        "<catalog><flag name=\"db\" value=\"pw2\" type=\"password\" /></catalog>"
        "</snapup>");
    const std::string image = str(m.image_masked());
    ctl_mask::set_flag_table(before);

    for (const char* secret : {"T-123", "pw1", "pw2", "pw3", "s3cr3t"})
        EXPECT_EQ(image.find(secret), std::string::npos) << secret << " in " << image;
    EXPECT_NE(image.find("ticket=\"XXX\""), std::string::npos) << image;
    EXPECT_NE(image.find("value=\"hello\""), std::string::npos) << image;
    // The message keeps its values.
    const std::string wire = str(m.print_text());
    for (const char* secret : {"T-123", "pw1", "pw2", "pw3", "s3cr3t"}) EXPECT_NE(wire.find(secret), std::string::npos);

    // mask_passwords changes the message itself, password types only.
    m.mask_passwords();
    const std::string after = str(m.print_text());
    EXPECT_EQ(after.find("pw1"), std::string::npos);
    EXPECT_EQ(after.find("pw3"), std::string::npos);
    EXPECT_NE(after.find("s3cr3t"), std::string::npos);
}

TEST(CtlMask, FlagTextsOfTraces) {
    secret_table table;
    const uflags* before = ctl_mask::set_flag_table(&table);
    EXPECT_EQ(str(ctl_mask::masked_flag_value("vcenter-secret", "s3cr3t")), "****");
    EXPECT_EQ(str(ctl_mask::masked_flag_value("--vcenter-secret", "s3cr3t")), "****");
    EXPECT_EQ(str(ctl_mask::masked_flag_value("comment", "hi")), "hi");
    EXPECT_EQ(str(ctl_mask::masked_flag_string("--comment=hi --vcenter-secret=s3cr3t -v")),
              "--comment=hi --vcenter-secret=**** -v");
    ctl_mask::set_flag_table(before);
}

// ---- requests and events

TEST(CtlBasic, EventRoundTrip) {
    ctl_message::ctl_event e("3032-W1", ctl_message::ctl_event::target_completed, "C:\\vm1", "succeeded");
    ctl_messagep m = e.to_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(str(m->element->getname()), "ctl_event");
    EXPECT_EQ(str(m->getattr(attr::key)), "3032-W1");
    EXPECT_EQ(str(m->getattr(attr::last_ctl_man_key)), "3032-W1");
    EXPECT_EQ(str(m->getattr(attr::type)), "1");
    EXPECT_EQ(str(m->getattr(attr::processid)), std::to_string(getpid()));

    ctl_message::ctl_event back(m);
    EXPECT_EQ(back.ID, 1);
    EXPECT_EQ(str(back.trigger), "C:\\vm1");
    EXPECT_EQ(str(back.status), "succeeded");
    EXPECT_EQ(str(back.key), "3032-W1");
    EXPECT_EQ(back.originprocid, getpid());
    EXPECT_NE(str(back.image()).find("event: ID=1 (target_completed), trigger='C:\\vm1' status='succeeded' mess: type='ctl_event', key='3032-W1'"),
              std::string::npos)
        << str(back.image());
}

TEST(CtlBasic, BadIdsAndBadMessagesAreReportedAndKeepDefaults) {
    log_capture log;
    ctl_message::ctl_request r("k", 5);
    EXPECT_EQ(r.ID, 5);
    EXPECT_EQ(log.count("ctl_request::ctor invalid request type"), 1);
    EXPECT_NE(str(r.image()).find("request: ID=5 () mess: type='ctl_request', key='k'"), std::string::npos);

    ctl_message::ctl_event bad("k", 2, "t", "s");
    EXPECT_EQ(log.count("ctl_event::ctor invalid event type"), 1);
    EXPECT_NE(str(bad.image()).find("event: ID=2 (), trigger='t'"), std::string::npos);

    ctl_messagep snap(new ctl_message(type::snapup, "1/2/150"));
    snap->set_int(attr::type, 1);
    ctl_message::ctl_event from_snap(snap);
    EXPECT_EQ(log.count("ctl_event::ctor bad message"), 1);
    EXPECT_EQ(from_snap.ID, 0);
    EXPECT_TRUE(from_snap.trigger.empty());
    EXPECT_EQ(str(from_snap.key), "-1-0");

    // A request read from a message without "key" writes the made-up key into that message.
    ctl_messagep req(new ctl_message(type::ctl_request, "1/2/151"));
    req->set_pid(pidtype("x", 3032));
    req->set_text(attr::wid, "W3");
    ctl_message::ctl_request read(req);
    EXPECT_EQ(str(read.key), "3032-W3");
    EXPECT_EQ(str(req->getattr(attr::key)), "3032-W3");

    ctl_message::ctl_request r2("k", 0);
    EXPECT_TRUE(r2.to_message());
}

}  // namespace

// ---- golden lines of the shared families

namespace {

ctl_messagep fixed_origin(ctl_messagep m) {
    m->setmid("4242/4243/32");
    m->set_int(ctl_message::attr::processid, 4242);
    m->set_text(ctl_message::attr::originapp, "qvtar");
    return m;
}

const ctl_golden::registrar shared_cases({
    {"ctl_event",
     [] {
         return fixed_origin(
             ctl_message::ctl_event("3032-W1", 1, "C:\\VMs\\vm1", "succeeded").to_message());
     },
     R"x(<ctl_event trigger="C:\VMs\vm1" mid="4242/4243/32" type="1" status="succeeded" originapp="qvtar" last_ctl_man_key="3032-W1" key="3032-W1" processid="4242" />)x",
     [](const ctl_messagep& m) {
         ctl_message::ctl_event e(m);
         EXPECT_EQ(e.ID, 1);
         EXPECT_EQ(str(e.trigger), "C:\\VMs\\vm1");
         EXPECT_EQ(str(e.status), "succeeded");
         EXPECT_EQ(str(e.originapp), "qvtar");
         EXPECT_EQ(e.originprocid, 4242);
     }},
    {"ctl_request",
     [] {
         log_capture quiet;  // no request number is valid: the constructor reports it
         return fixed_origin(ctl_message::ctl_request("3032-W1", 0).to_message());
     },
     R"x(<ctl_request mid="4242/4243/32" type="0" originapp="qvtar" last_ctl_man_key="3032-W1" key="3032-W1" processid="4242" />)x",
     [](const ctl_messagep& m) {
         log_capture quiet;
         ctl_message::ctl_request r(m);
         EXPECT_EQ(r.ID, 0);
         EXPECT_EQ(str(r.key), "3032-W1");
     }},
    {"identity",
     [] {
         ctl_messagep m(new ctl_message(type::snapup, "4242/4243/33"));
         m->set_identity(cidset("c1", "t1", "hk1", "uuid-1"), pidtype("Hyper-V VSS", 3032), widtype("W7", 2));
         m->getkey();
         m->set_ack(true);
         return m;
     },
     R"x(<snapup ack="true" mid="4242/4243/33" wid="W7#2" hkCid="hk1" cid="c1" targetCid="t1" pid="Hyper-V VSS" last_ctl_man_key="3032-W7#2" pidnum="3032" key="3032-W7#2" targetUUID="uuid-1" />)x",
     [](const ctl_messagep& m) {
         EXPECT_EQ(str(m->getkey()), "3032-W7#2");
         EXPECT_TRUE(m->getack());
         EXPECT_EQ(str(m->get_cids().get(cidset::target_uuid)), "uuid-1");
         EXPECT_TRUE(m->get_pid() == pidtype("Hyper-V VSS", 3032));
     }},
    {"error",
     [] {
         ctl_messagep m(new ctl_message(type::error, "4242/4243/34"));
         m->set_error(cidset("c1"), pidtype("Hyper-V VSS", 3032), widtype("W7", -1), 6207, "Missing/Invalid CID & <more>");
         return m;
     },
     R"x(<error ack="true" mid="4242/4243/34" wid="W7" cid="c1" pid="Hyper-V VSS" errno_attr="6207" pidnum="3032" errdesc="Missing/Invalid CID &amp; &lt;more&gt;" />)x",
     [](const ctl_messagep& m) {
         EXPECT_EQ(m->getintattr(attr::errno_attr), 6207);
         EXPECT_EQ(str(m->getattr(attr::errdesc)), "Missing/Invalid CID & <more>");
         EXPECT_TRUE(m->getack());
     }},
    {"params",
     [] {
         ctl_messagep m(new ctl_message(type::twp_start_backup_session, "4242/4243/35"));
         tassoc<ustring, ustring> map;
         map.set("level", "full");
         map.set("path", "C:\\a \"b\"");
         m->map_to_params(map, "params");
         tassoc<ustring, ustring> empty;
         m->map_to_params(empty, "ss_params");  // nothing for an empty map
         return m;
     },
     R"x(<twp_start_backup_session mid="4242/4243/35"><params><param value="full" key="level" /><param value="C:\a &quot;b&quot;" key="path" /></params></twp_start_backup_session>)x",
     [](const ctl_messagep& m) {
         tassoc<ustring, ustring> map;
         map.set("keep", "me");
         m->params_to_map(map, "params");
         EXPECT_EQ(str(map.get("level")), "full");
         EXPECT_EQ(str(map.get("path")), "C:\\a \"b\"");
         m->params_to_map(map, "ss_params");
         EXPECT_EQ(str(map.get("keep")), "me");
     }},
});

}  // namespace
