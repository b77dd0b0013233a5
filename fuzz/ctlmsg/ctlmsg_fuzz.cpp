// The control-message and work-order readers: a received message read from text, its type,
// identity, key and typed values, its masked log image, the work order's sections, lists, flags,
// identity check and ticket, and the ad-hoc scrub; the readers of the progress, wrap-up, plug-in,
// ad-hoc answer, session-ticket and other-product session messages.
// Input: the message text as it arrives from a peer.
// Properties: no crash; the masked image of any message shows no "ticket" value and no value of a
// password-typed element; after the scrub no work order holds a password flag or a ticket; the
// wrap-up summary's element and the plug-in list are children actually there.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ctl/ctl_basic.h"
#include "ctl/ctl_message.h"
#include "ctl/ctl_other_msgs.h"
#include "ctl/workorder.h"
#include "fuzz_support.h"

namespace {

// True when some element at or below e still carries a ticket or a password value.
bool holds_secret(xml_message* e, int depth) {
    if (e == nullptr || depth > xml_message::max_depth) return false;
    if (e->contains(ustring("ticket")) && !e->getattr(ustring("ticket")).empty() &&
        e->getattr(ustring("ticket")) != ustring("XXX"))
        return true;
    if (e->contains(ustring("type")) && e->getattr(ustring("type")).equal_nocase(ustring("password")) &&
        e->contains(ustring("value")) && e->getattr(ustring("value")) != ustring("****"))
        return true;
    for (const xml_messagep& c : e->children)
        if (holds_secret(c.get(), depth + 1)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ctl_messagep m(new ctl_message(ustring(text)));
    if (!m->element) return 0;

    (void)m->gettype();
    (void)m->getwid();
    (void)m->get_pid();
    (void)m->get_cids();
    (void)m->getintattr(ctl_message::attr::maxelems);
    (void)m->getuint64attr(ctl_message::attr::filesize);
    (void)m->getdatetimeattr(ctl_message::attr::timestamp);
    (void)m->getdurationattr(ctl_message::attr::cumlative_duration);
    ustring host;
    int32_t port = 0;
    (void)m->get_hostport(ctl_message::attr::remote_agent_ip, host, port);
    std::vector<ctl_messagep> kids;
    m->child_messages(kids);

    const ustring image = m->image_masked();
    ctl_messagep masked(new ctl_message(image));
    if (masked->element && masked->element->valid) FUZZ_CHECK(!holds_secret(masked->element.get(), 0));

    {
        ctl_messagep copy = m->copy(true);
        (void)copy->getkey();
        ctl_message::ctl_event e(copy);
        ctl_message::ctl_request r(copy);
        (void)e.image();
        (void)r.image();
    }

    workorder w(m->copy(true));
    stringlist t, x, i;
    tassoc<ustring, ustring> saveas;
    (void)w.get_list(workorder::targetlist, t, &saveas);
    (void)w.get_list(workorder::excludelist, x);
    (void)w.get_list(workorder::includelist, i);
    (void)w.getflag(ustring("level"));
    ustring errtext;
    (void)w.check(errtext);
    (void)w.get_session_ticket_version();
    (void)w.get_sessionticket_attr(ctl_message::attr::id);

    {
        ctl_messagep c = m->copy(true);
        xml_messagep summary;
        if (c->get_res_status_wrapup_summary(summary))
            FUZZ_CHECK(c->element->children.size() == 1 && summary.get() == c->element->children[0].get());
        ctl_message::wrapup_fields wf;
        uint64_t bt = 0, ot = 0;
        c->get_res_status_wrapup_summary(wf, &bt, &ot);
        double bytes = 0, estimated = 0;
        ustring file, server, kind, status, desc, ticket, sid;
        datetime when;
        bool paused = false, flag = false, flag2 = false;
        xml_messagep pe;
        (void)c->get_arg_sessionprogress(bytes, estimated, file, server, when, paused, pe);
        (void)c->iskeepalive();
        std::vector<ctl_messagep> plugins;
        if (c->get_res_plugin_list(plugins)) {
            size_t present = 0;
            for (const xml_messagep& k : c->element->children) present += k ? 1 : 0;
            FUZZ_CHECK(plugins.size() == present);
        }
        int32_t n = 0;
        (void)c->get_plugin(n, kind, flag, flag2);
        (void)c->get_plugin_description(n, kind, status, desc, file);
        (void)c->get_arg_activation(server, n, file, kind);
        (void)c->get_res_adhoc_request(n, kind, status, desc);
        (void)c->get_res_adhoc_request_result(flag, desc);
        (void)c->get_secondary_session_ticket(ticket, sid);
        ctl_twp::session ts;
        ctl_twp::params p1, p2;
        ctl_twp::backup_request br;
        ctl_twp::recover_answer ra;
        ctl_twp::progress pr;
        (void)ctl_twp::get_arg_twp_start_backup_session(*c, ts, br, p1);
        (void)ctl_twp::get_res_twp_start_recover_session(*c, ts, ra, p1, p2);
        (void)ctl_twp::get_arg_twp_update_session_progress(*c, ts, pr);
    }

    ctl_messagep scrubbed = m->copy(true);
    const int type = scrubbed->gettype();
    ctl_message::scrub_adhoc_workorder(scrubbed);
    if (type == ctl_message::type::snapup || type == ctl_message::type::restore) {
        workorder after(scrubbed);
        for (workorder::section_type s : workorder::flag_sections()) {
            const xml_messagep sec = after.get_section(s);
            if (!sec) continue;
            for (const xml_messagep& f : sec->children)
                FUZZ_CHECK(!f || !f->getattr(ustring("type")).equal_nocase(ustring("password")));
        }
        FUZZ_CHECK(scrubbed->getattr(ctl_message::attr::ticket).empty());
    }
    return 0;
}
