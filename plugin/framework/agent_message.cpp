#include "framework/agent_message.h"

#include <cstdio>
#include <string>

#include "ctl/ctl_message.h"
#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/fileref.h"
#include "flags/uapp.h"
#include "platform/platerror.h"
#include "util/exitcodes.h"

namespace {

constexpr const char* kind_names[] = {"XAM_NO_MESSAGE ", "client", "plugin", "workorder", "adhoc", "browse",
                                      "wub",             "status", "logdir", "hello",     "message", "XAM_LAST_VALUE "};

}  // namespace

ustring xam_kind_image(int32_t kind) {
    if (kind < 0 || kind > XAM_LAST_VALUE) return "UNKNOWN";
    return kind_names[kind];
}

ustring cr_image(uint32_t code) {
    const char* name = nullptr;
    switch (code) {
    case CR_SUCCESS: name = "CR_SUCCESS"; break;
    case CR_ERROR: name = "CR_ERROR"; break;
    case CR_ALREADY_REGISTERED: name = "CR_ALREADY_REGISTERED"; break;
    case CR_CID_NOT_FOUND: name = "CR_CID_NOT_FOUND"; break;
    case CR_SAID_NOT_FOUND: name = "CR_SAID_NOT_FOUND"; break;
    case CR_INCOMPATIBLE_VERSION: name = "CR_INCOMPATIBLE_VERSION"; break;
    case CR_NO_CONNECTION: name = "CR_NO_CONNECTION"; break;
    case CR_LAST_MESSAGE: name = "CR_LAST_MESSAGE"; break;
    default: return "UNKNOWN";
    }
    return ustring::format("%-23s", name);
}

// ---- construction ----

agent_message::agent_message(const ustring& text) : xml_message(text, true, true, false) {}

agent_message::agent_message(fileref file) : xml_message(std::move(file), true) {}

agent_message::agent_message(const char* command) : xml_message(ustring(command)) { set("msgver", "1"); }

agent_message::agent_message() { set("msgver", "1"); }

agent_message::agent_message(int32_t kind, const cidset& cids) : xml_message(xam_kind_image(kind)) {
    set_cids(cids);
    set("msgver", "1");
}

agent_message::~agent_message() { reference = xml_messagep(); }

// ---- identifiers ----

void agent_message::set_cids(const cidset& cids) {
    set("cid", cids.get(cidset::client));
    static constexpr struct {
        int position;
        const char* attr;
    } others[] = {{cidset::target_client, "targetCid"}, {cidset::manager_client, "hkCid"}, {cidset::target_uuid, "targetUUID"}};
    for (const auto& o : others)
        if (cids.isset(o.position)) set(o.attr, cids.get(o.position));
}

cidset agent_message::get_cids() {
    cidset c(getattr("cid"));
    if (contains("targetCid")) c.set(cidset::target_client, getattr("targetCid"));
    if (contains("hkCid")) c.set(cidset::manager_client, getattr("hkCid"));
    if (contains("targetUUID")) c.set(cidset::target_uuid, getattr("targetUUID"));
    return c;
}

void agent_message::set_pid(const pluginid& pid) {
    if (pid == pluginid()) return;
    set("pid", pid.pid());
    setuint("pidnum", static_cast<uint32_t>(pid.number()));
}

pluginid agent_message::get_pid() {
    if (!contains("pid") && !contains("pidnum")) return pluginid();
    return pluginid(getattr("pid"), strassoc::toint(getattr("pidnum")));
}

void agent_message::set_wid(const subwid& wid) { set("wid", wid.image(true)); }

void agent_message::set_pinpid(const cidset& cids, const pluginid& pid, const subwid& wid) {
    set_cids(cids);
    set_pid(pid);
    set_wid(wid);
}

void agent_message::get_pinpid(cidset& cids, pluginid& pid, subwid& wid) {
    cids = get_cids();
    pid = get_pid();
    wid = subwid(getattr("wid"));
}

// ---- replies ----

bool agent_message::get_ack() {
    if (!valid || !contains("ack")) return false;
    return get_bool("ack", false);
}

int32_t agent_message::get_errno() {
    if (!valid) return -1;
    if (!contains("errno")) return 0;
    return strassoc::toint(getattr("errno"));
}

// ---- bodies ----

void agent_message::set_ack() { set("ack", "yes"); }

void agent_message::set_remove() {
    set("type", "remove");
    set("ack", "yes");
}

void agent_message::set_remove(const pluginid& pid) {
    set("type", "remove");
    set_pid(pid);
    set("ack", "yes");
}

void agent_message::set_request(const pluginid& pid) {
    set("type", "request");
    set_pid(pid);
    set("ack", "yes");
}

void agent_message::set_version(const ustring& type, const pluginid& pid, const ustring& version, const ustring& desc) {
    set("type", type);
    set_pid(pid);
    set("version", version);
    if (!desc.empty()) set("desc", desc);
    set("ack", "yes");
}

void agent_message::set_sync_workorders(const ustring& wid) {
    set("ack", "yes");
    set("sync", "fg");
    set("type", "workorders");
    set_pid(pluginid(0));
    if (!wid.empty()) set("wid", wid);
}

void agent_message::set_workorder_sessionchk(const cidset& cids, const pluginid& pid, const subwid& wid,
                                             uint64_t sessionid) {
    QV_ASSERT(name == xam_kind_image(XAM_WORKORDER));
    set("type", "sessionchk");
    set_pinpid(cids, pid, wid);
    set("sessionid", ustring::format("%llu", static_cast<unsigned long long>(sessionid)));
    set("ack", "yes");
}

void agent_message::set_status_progress(const pluginid& pid, const subwid& wid, const ustring& msg) {
    set("type", "status");
    set("ack", "no");
    set("work", "backup");
    set("status", "progress");
    set("msg", msg);
    set_pid(pid);
    set_wid(wid);
}

void agent_message::set_progress(const pluginid& pid, const subwid& wid, uint32_t phase, uint32_t maxphase) {
    set("type", "progress");
    set("ack", (xflag[27] & 0x400) != 0 ? "yes" : "no");
    set_pid(pid);
    set_wid(wid);
    setuint("phase", phase);
    setuint("maxphase", maxphase);
}

void agent_message::set_started(const pluginid& pid, const subwid& wid, uint32_t err, const ustring& errdesc) {
    set("type", "started");
    set("ack", (xflag[27] & 0x800) != 0 ? "no" : "yes");
    set_pid(pid);
    set_wid(wid);
    setuint("errno", err);
    if (!errdesc.empty()) set("errdesc", errdesc);
}

void agent_message::set_workorder_finished(const subwid& wid, const pluginid& pid, const datetime& start,
                                           const datetime& finish, uint32_t errorcode, const ustring& errormessage,
                                           const ustring& errorrealm) {
    QV_ASSERT(name == ustring("workorder_finished"));
    set_wid(wid);
    set_pid(pid);
    set("startUTC", start.to_string(true));
    set("finishUTC", finish.to_string(true));
    setuint("errorcode", errorcode);
    set("errormessage", errormessage);
    set("errorrealm", errorrealm);
}

void agent_message::set_wrapup(const pluginid& pid, const subwid& wid, const datetime& start, const datetime& finish,
                               const ustring& errorrealm, uint32_t exit_code, const ustring& summary) {
    set("type", "wrapup");
    if ((xflag[6] & 0x40) == 0) {
        set("ack", "yes");
        set("acktimeoutsecs", "120");
    } else {
        set("ack", "no");
    }
    set_pid(pid);
    set_wid(wid);
    set("startUTC", start.to_string_compact(true));
    set("finishUTC", finish.to_string_compact(true));
    set("numbytes", "0");
    set("newbytes", "0");
    xml_messagep element(new xml_message(ustring("summary")));
    if (element->parse_string(summary)) children.push_back(element);
    const uint32_t errorcode = static_cast<uint32_t>(ctl_message::wrapup_errorcode(exit_code));
    setuint("errorcode", errorcode);
    debug::log(debug::current(), "wrapup message: errorrealm: %s, error_exitcode:%d, errorcode: %d", errorrealm.c_str(),
               static_cast<int>(exit_code), static_cast<int>(errorcode));
    setint("exitcode", ctl_message::wrapup_exitcode(exit_code));
    if (exit_code != EXIT_OK) {
        set("errormessage", platerror(static_cast<DWORD>(exit_code), platerror::PLATERR_CODE).text());
        set("errorrealm", errorrealm);
    }
}

// ---- transport ----

bool agent_message::listenfirst() const {
    return name != xam_kind_image(XAM_BROWSE) && name != xam_kind_image(XAM_LOGDIR);
}

void agent_message::log_received(fileref& file) {
    ustring text;
    file.gettext(text);
    user_message(5, "recv: %s", text.c_str());
    file = fileref();
}

void agent_message::hangup(tcpsockp& socket) {
    debug::log(debug::current(), "agent_message::hangup closing socket");
    if (socket && !socket->isclosed()) socket->close();
    debug::log(debug::current(), "agent_message::hangup closed connection");
    socket = tcpsockp();
}
