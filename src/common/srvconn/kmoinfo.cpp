#include "srvconn/kmoinfo.h"

#include <charconv>
#include <cstring>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "diag/debug.h"
#include "files/filemem.h"
#include "logs/output.h"
#include "net/sock.h"
#include "platform/uclock.h"
#include "server/message.h"
#include "server/taccessmode.h"

namespace {

void info(int level, const char* fmt, ...) {
    output* o = output::current();
    if (o == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    o->write_message(output::INFO, level, true, fmt, ap, false);
    va_end(ap);
}

// A whole unsigned decimal; false for anything else.
bool read_u64(const ustring& text, uint64_t& out) {
    const char* b = text.c_str();
    const char* e = b + text.bytelength();
    auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

bool read_bool(const ustring& text) {
    if (text.equal_nocase(ustring("true"))) return true;
    return std::atoi(text.c_str()) != 0;
}

// A size attribute: absent, unreadable, 0 or above the limit gives false.
bool read_size(xml_message& root, const char* name, uint32_t limit, uint32_t& out) {
    uint64_t v = 0;
    const bool ok = read_u64(root.getattr(name), v) && v != 0 && v <= limit;
    out = ok ? static_cast<uint32_t>(v) : 0;
    return ok;
}

}  // namespace

ustring clientinfo_document(const ustring& programname, const ustring& productversion) {
    const versionnum v(productversion);
    xml_messagep doc(new xml_message(ustring("clientinfo")));
    doc->setattr("clientname", xml_message::convert_toentity(programname, false));
    doc->setattr("clientversion", xml_message::convert_toentity(v.base_image(), false));
    doc->setattr("fullclientversion", xml_message::convert_toentity(v.image(), false));
    doc->set("maxmessagedatasize", ustring::format("%d", static_cast<int32_t>(client_maxmessagedatasize)));
    doc->set("maxatomchunksize", ustring::format("%d", static_cast<int32_t>(client_maxatomchunksize)));
    doc->set("maxcompchunksize", ustring::format("%d", static_cast<int32_t>(client_maxcompchunksize)));
    return doc->flatten("\n", true);
}

kmoinfo_result read_kmoinfo(const ustring& text, double clienttime, kmoinfo& info) {
    info.text = text;
    xml_messagep root(new xml_message());
    const std::string bytes = text.c_str();
    if (bytes.empty() || !root->parse(bytes.c_str(), true) || root->getname().empty()) {
        ::info(2, "Invalid GETKMOINFO data from Server");
        debug::trace(debug::current(), "kmoconnect::getkmoinfo: Bad GETKMOINFO data: %s", text.c_str());
        return kmoinfo_result::baddata;
    }
    const ustring servertime = root->getattr("servertime");
    const ustring cat = root->getattr("iscatserver");
    const ustring compressed = root->getattr("compressed");
    const ustring maxmessage = root->getattr("maxmessage");
    if (servertime.empty() || cat.empty() || compressed.empty() || maxmessage.empty()) {
        ::info(2, "Missing GETKMOINFO data from Server");
        debug::trace(debug::current(), "kmoconnect::getkmoinfo: Missing GETKMOINFO data from Server: %s", text.c_str());
        return kmoinfo_result::missing;
    }
    info.iscatserver = read_bool(cat);
    info.compressed = read_bool(compressed);
    info.maxmessage = std::atoi(maxmessage.c_str());
    const double servtime = std::strtod(servertime.c_str(), nullptr);
    debug::trace(debug::current(),
                 "kmoconnect::getkmoinfo: servtime=%6.4f clienttime=%6.4f catserver=%d compressed=%d kmomaxmessage=%d",
                 servtime, clienttime, info.iscatserver ? 1 : 0, info.compressed ? 1 : 0, info.maxmessage);
    const double delta = clienttime - servtime;
    if (delta < -600 || delta > 600) {
        ::info(2, "Local client time and Server time are significantly different (delta=%.4f secs)", delta);
    }

    const ustring createtime = root->getattr("systemcreatetime");
    if (createtime.empty()) return kmoinfo_result::needcreatetime;

    ustring version = root->getattr("fullserverversion");
    if (version.empty()) version = root->getattr("serverversion");
    uint64_t ct = 0;
    const bool ctok = read_u64(createtime, ct) && ct <= uint64_t(INT64_MAX);
    info.hfscreatetime = ctok ? static_cast<int64_t>(ct) : 0;
    uint32_t msgsize = 0, atomsize = 0, compsize = 0;
    bool sizesok = read_size(*root, "maxmessagedatasize", client_maxmessagedatasize, msgsize);
    sizesok = read_size(*root, "maxatomchunksize", UINT32_MAX, atomsize) && sizesok;
    sizesok = read_size(*root, "maxcompchunksize", UINT32_MAX, compsize) && sizesok;
    info.maxmessagedatasize = msgsize;
    info.maxatomchunksize = atomsize;
    info.maxcompchunksize = compsize;
    debug::trace(debug::current(),
                 "kmoconnect::getkmoinfo serverversion=%s hfscreatetime=%I64d maxmessagedatasize=%u maxatomchunksize=%u "
                 "maxcompchunksize=%u",
                 version.c_str(), info.hfscreatetime, msgsize, atomsize, compsize);

    versionnum v;
    if (!v.parse(version) || !v.is_set()) {
        ::info(2, "Bad GETKMOINFO version from Server");
        debug::trace(debug::current(), "kmoconnect::getkmoinfo bad GETKMOINFO version from Server: %s", text.c_str());
        return kmoinfo_result::badversion;
    }
    if (v < versionnum(4, 0, 0, 1)) {
        ::info(2, "Unsupported GETKMOINFO version from Server: %s", version.c_str());
        debug::trace(debug::current(), "kmoconnect::getkmoinfo unsupported GETKMOINFO version from Server: %s",
                     version.c_str());
        return kmoinfo_result::unsupported;
    }
    info.serverversion = v;
    if (info.hfscreatetime < 1 || !sizesok) {
        ::info(2, "Bad GETKMOINFO message/chunk sizes from Server");
        debug::trace(debug::current(), "kmoconnect::getkmoinfo bad GETKMOINFO message/chunk sizes from Server: %s",
                     text.c_str());
        return kmoinfo_result::badsizes;
    }
    return kmoinfo_result::ok;
}

bool checkserveractivities(xml_message& answer) {
    xml_messagep modes = answer.find_child("activityaccessmodes");
    if (!modes) {
        debug::trace(debug::current(), "kmoconnect::checkserveractivities: no Activityaccessmodes data from Server");
        return true;
    }
    debug::trace(debug::current(), "kmoconnect::checkserveractivities: Activityaccessmode simage - %s",
                 modes->flatten("\n", true).c_str());
    activityaccessmodes table;
    for (uint32_t act = 0; act < tactivity::lastactivity; ++act) table.set(act, taccessmode::normal());
    for (uint32_t act = 0; act < tactivity::lastactivity; ++act) {
        const char* name = tactivity::name(act);
        const ustring value = modes->getattr(name);
        if (value.empty()) {
            debug::trace(debug::current(), "kmoconnect::checkserveractivities: Activityaccessmode \"%s\" is not on Server.",
                         name);
            continue;
        }
        try {
            table.setbyname(ustring(name), value);
        } catch (const server_exception&) {
            debug::trace(debug::current(),
                         "kmoconnect::checkserveractivities: Activity %s is not valid, so the mode %s is not set", name,
                         value.c_str());
            continue;
        }
        debug::trace(debug::current(), "kmoconnect::checkserveractivities: Set ActivityAccessModes: %s.",
                     table.activityimage(act).c_str());
        if ((act == tactivity::diskbeat || act == tactivity::garbagecollect || act == tactivity::diskfull) &&
            (table.get(act).masks[2].value & 4) == 0) {
            debug::trace(debug::current(), "kmoconnect::checkserveractivities: Server is in read-only due to: %s", name);
            ::info(2, "Server is in read-only mode due to %s", act == tactivity::garbagecollect ? "GC" : "Diskfull");
            return false;
        }
    }
    return true;
}

namespace {

constexpr int32_t cmd_gethfscreatetime = 4;
constexpr int32_t cmd_getkmoinfo = 299;
constexpr int32_t cmd_getkmoinfo6 = 427;

bool good(const message& r) { return !r.isnull() && r.error() == 1 && (r.flags() & msgflag::E) == 0; }

fileref text_file(const ustring& text) {
    fileref f;
    f.attach(new filemem(text.c_str(), static_cast<uint32_t>(text.bytelength())));
    return f;
}

ustring text_of(const fileref& f) {
    if (f.isnull() || f.size() == 0) return ustring();
    std::string b(f.size(), '\0');
    f->getslice(0, f.size(), b.data());
    return ustring(b.c_str());
}

// GETHFSCREATETIME while the create time is unknown; true when it is above 0.
bool setcreatetime_with(const kmocall& call, kmoinfo& info) {
    if (info.hfscreatetime != -1) return info.hfscreatetime > 0;
    debug::trace(debug::current(), "kmoconnect::setcreatetime: getting gethfscreatetime");
    message req(cmd_gethfscreatetime);
    req.clearflags(msgflag::R);
    message reply;
    if (!call(req, reply, 0)) reply = message();
    info.hfscreatetime = good(reply) ? static_cast<int32_t>(reply.header().arg32(24)) : 0;
    debug::trace(debug::current(), "kmoconnect::setcreatetime: hfscreatetime=%d", static_cast<int32_t>(info.hfscreatetime));
    return info.hfscreatetime > 0;
}

}  // namespace

bool setcreatetime(const kmocall& call, kmoinfo& info) { return setcreatetime_with(call, info); }

kmocall plain_call(tcpsock& s) {
    return [&s](const message& req, message& reply, double recvtimeout) {
        if (!s.send(req, 0)) return false;
        reply = s.recv(recvtimeout);
        return true;
    };
}

bool getkmoinfo(tcpsock& s, const ipaddr& keyaddr, double conntimeout, const ustring& programname,
                const ustring& productversion, kmoinfo& info) {
    return getkmoinfo(plain_call(s), keyaddr, conntimeout, programname, productversion, info);
}

bool getkmoinfo(const kmocall& call, const ipaddr& keyaddr, double conntimeout, const ustring& programname,
                const ustring& productversion, kmoinfo& info) {
    uint32_t v4 = 0;
    message req(keyaddr.is_v4mapped(v4) ? cmd_getkmoinfo : cmd_getkmoinfo6);
    if (req.requestcode() == cmd_getkmoinfo) {
        req.header().setarg32(20, v4);
        req.header().setarg32(24, keyaddr.port());
    } else {
        uint8_t stored[ipaddr::stored_size];
        keyaddr.store(stored);
        std::memcpy(req.args(), stored, ipaddr::stored_size);
    }
    req.clearflags(msgflag::R);
    req.data() = text_file(clientinfo_document(programname, productversion));

    const double wait = 4 * conntimeout;
    message reply;
    try {
        if (!call(req, reply, wait)) {
            ::info(2, "Communication error: Could not send GETKMOINFO to Server");
            return false;
        }
    } catch (const tcpsock::timeout&) {
        ::info(2, "Timed-out (%d secs) waiting on GETKMOINFO response from Server", static_cast<int32_t>(wait));
        return false;
    }
    if (reply.isnull()) {
        ::info(2, "Communication error: No GETKMOINFO response from Server");
        return false;
    }
    if (!good(reply)) {
        ::info(2, "Invalid GETKMOINFO response from Server");
        debug::trace(debug::current(), "kmoconnect::getkmoinfo: Bad GETKMOINFO response: %s", reply.image().c_str());
        return false;
    }
    const double clienttime = static_cast<double>(uclock::wall_ms()) / 1000.0;
    switch (read_kmoinfo(text_of(reply.data()), clienttime, info)) {
        case kmoinfo_result::needcreatetime:
            return setcreatetime_with(call, info);
        case kmoinfo_result::ok:
            break;
        default:
            return false;
    }
    if (info.maxmessagedatasize != message::maxmessagedatasize()) {
        message::setmaxmessagedatasize(info.maxmessagedatasize);
        debug::trace(debug::current(), "kmoconnect::getkmoinfo set maxmessagedatasize=%u", info.maxmessagedatasize);
    }
    return true;
}
