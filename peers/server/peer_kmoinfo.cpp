#include "peer_kmoinfo.h"

#include <chrono>
#include <cstdio>

namespace serverpeer {

namespace {

constexpr uint16_t cmd_gethfscreatetime = 4;
constexpr uint16_t cmd_getkmoinfo = 299;
constexpr uint16_t cmd_getkmoinfo6 = 427;
constexpr uint8_t err_none = 1;
constexpr uint8_t err_invalid_parameters = 3;

void attr(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) return;
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

}  // namespace

std::string kmoinfo_text(const node_info& n) {
    std::string time = n.servertime;
    if (time.empty()) {
        const double secs = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", secs);
        time = buf;
    }
    std::string out = "<kmoinfo";
    attr(out, "servertime", time);
    attr(out, "iscatserver", n.iscatserver ? "true" : "false");
    attr(out, "compressed", n.compressed ? "true" : "false");
    attr(out, "maxmessage", std::to_string(n.maxmessage));
    attr(out, "systemcreatetime", n.systemcreatetime);
    attr(out, "fullserverversion", n.fullserverversion);
    attr(out, "serverversion", n.serverversion);
    attr(out, "maxmessagedatasize", n.maxmessagedatasize);
    attr(out, "maxatomchunksize", n.maxatomchunksize);
    attr(out, "maxcompchunksize", n.maxcompchunksize);
    if (n.activityaccessmodes.empty()) return out + "/>";
    out += "><activityaccessmodes";
    for (const auto& [name, mode] : n.activityaccessmodes) attr(out, name.c_str(), mode);
    return out + "/></kmoinfo>";
}

bool is_clientinfo(const bytes& data) {
    const std::string text(data.begin(), data.end());
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string::npos && text.compare(start, 12, "<clientinfo ") == 0 &&
           text.find(" maxmessagedatasize=\"") != std::string::npos;
}

void serve_node_info(server_peer& peer, const node_info& n) {
    const handler info = [n](const frame& req, session&) -> std::optional<outgoing> {
        if (!is_clientinfo(req.data)) return outgoing(reply_to(req, err_invalid_parameters, {}));
        const std::string text = kmoinfo_text(n);
        return outgoing(reply_to(req, err_none, bytes(text.begin(), text.end())));
    };
    peer.on_command(cmd_getkmoinfo, info);
    peer.on_command(cmd_getkmoinfo6, info);
    peer.on_command(cmd_gethfscreatetime, [n](const frame& req, session&) -> std::optional<outgoing> {
        frame r = reply_to(req, err_none, {});
        r.set_word(9, n.hfscreatetime_reply);  // argument offset 24 = header offset 36
        return outgoing(std::move(r));
    });
}

}  // namespace serverpeer
