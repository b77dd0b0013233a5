// The control-message and work-order readers: a received message read from text, its type,
// identity, key and typed values, its masked log image, the work order's sections, lists, flags,
// identity check and ticket, and the ad-hoc scrub.
// Input: the message text as it arrives from a peer.
// Properties: no crash; the masked image of any message shows no "ticket" value and no value of a
// password-typed element; after the scrub no work order holds a password flag or a ticket.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ctl/ctl_basic.h"
#include "ctl/ctl_message.h"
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
