#include "peer_scenario.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include <unistd.h>

namespace agentpeer {

namespace {

std::optional<int64_t> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end) return std::nullopt;
    return v;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

struct verb_row {
    const char* verb;
    size_t min_args;
    size_t max_args;  // SIZE_MAX: any
};
constexpr size_t any = size_t(-1);
constexpr verb_row step_table[] = {
    {"listen", 0, 0},       {"program", 1, any},       {"accept", 0, 0},
    {"connect", 2, 3},      {"timeout", 1, 1},         {"send", 1, any},
    {"request", 1, any},    {"expect", 1, 1},          {"browse", 1, 1},
    {"workorder", 1, any},  {"cancel", 0, 1},          {"workorder-status", 0, 1},
    {"progress", 2, 3},     {"status", 2, 2},          {"summary", 1, any},
    {"fault", 1, 2},        {"raw", 1, 1},             {"silence", 1, 1},
    {"shutdown", 0, 0},     {"close", 0, 0},           {"wait-closed", 0, 0},
    {"wait-exit", 0, 1},    {"exit", 1, 1},
};

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[80];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

}  // namespace

std::optional<scenario> parse_scenario(const std::string& text, std::string& error) {
    scenario sc;
    std::istringstream in(text);
    std::string raw;
    int n = 0;
    auto fail = [&](const std::string& why) -> std::optional<scenario> {
        error = "line " + std::to_string(n) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        ++n;
        std::string line = raw;
        // A '#' starts a comment, except inside the XML of send and request.
        const auto w0 = words(line);
        if (w0.empty() || w0[0][0] == '#') continue;
        if (w0[0] != "send" && w0[0] != "request") {
            const auto hash = line.find('#');
            if (hash != std::string::npos) line.resize(hash);
        }
        const auto w = words(line);
        const std::string& verb = w[0];
        auto num = [&](size_t i) { return i < w.size() ? number(w[i]) : std::nullopt; };
        auto& o = sc.opt;
        if (verb == "address" && w.size() == 2 && (w[1] == "v4" || w[1] == "v6")) {
            o.fam = w[1] == "v6" ? family::v6 : family::v4;
        } else if (verb == "port" && w.size() == 2 && num(1) && *num(1) >= 0 && *num(1) < 65536) {
            o.port = uint16_t(*num(1));
        } else if (verb == "wid" && w.size() == 2) {
            o.wid = w[1];
        } else if (verb == "identity" && w.size() == 3 && num(2)) {
            o.pid = w[1];
            o.pidnum = int(*num(2));
        } else if (verb == "key" && w.size() == 2) {
            o.key = w[1];
        } else if (verb == "cid" && w.size() == 2) {
            o.cid = w[1];
        } else if (verb == "tls" && w.size() == 3) {
            o.tls_cert = w[1];
            o.tls_key = w[2];
        } else if (verb == "tls-ca" && w.size() == 2) {
            o.tls_ca = w[1];
        } else if (verb == "tls-name" && w.size() == 2) {
            o.tls_name = w[1];
        } else if (verb == "offer-version" && w.size() == 2 && num(1)) {
            o.offer_version = int(*num(1));
        } else if (verb == "max-message" && w.size() == 2 && num(1)) {
            o.max_message_size = *num(1);
        } else if (verb == "greeting-send-version" && w.size() == 2 && num(1)) {
            o.greeting_send_version = int(*num(1));
        } else if (verb == "answer-version" && w.size() == 2 && num(1)) {
            o.answer_version = int(*num(1));
        } else if (verb == "ctlport" && w.size() == 2 && num(1) && *num(1) >= 0 && *num(1) < 65536) {
            o.ctlport = uint16_t(*num(1));
        } else if (verb == "greeting-fault" && (w.size() == 2 || w.size() == 3)) {
            auto k = fault_kind(w[1]);
            if (!k || (w.size() == 3 && !num(2))) return fail("bad fault: " + line);
            o.greeting_fault = {*k, w.size() == 3 ? uint32_t(*num(2)) : 0u};
        } else if (verb == "answer" && w.size() >= 2) {
            answer_rule r;
            r.type = w[1];
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i] == "none") {
                    r.none = true;
                    continue;
                }
                const auto eq = w[i].find('=');
                if (eq == std::string::npos || eq == 0) return fail("bad attribute: " + w[i]);
                r.attrs.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
            }
            sc.rules.push_back(std::move(r));
        } else if (verb == "flag" && (w.size() == 3 || w.size() == 4)) {
            sc.flags.emplace_back(w[1], w[2]);
            sc.flag_types.push_back(w.size() == 4 ? w[3] : "string");
        } else if (verb == "ticket" && w.size() == 2) {
            sc.ticket = w[1];
        } else {
            const verb_row* row = nullptr;
            for (const auto& r : step_table)
                if (verb == r.verb) row = &r;
            if (!row) return fail("unknown or malformed directive: " + line);
            const size_t nargs = w.size() - 1;
            if (nargs < row->min_args || (row->max_args != any && nargs > row->max_args))
                return fail("wrong number of arguments: " + line);
            step s;
            s.line = n;
            s.verb = verb;
            s.args.assign(w.begin() + 1, w.end());
            const auto at = line.find(verb);
            s.rest = line.substr(at + verb.size());
            s.rest.erase(0, s.rest.find_first_not_of(" \t"));
            while (!s.rest.empty() && (s.rest.back() == ' ' || s.rest.back() == '\r'))
                s.rest.pop_back();
            if (verb == "send" || verb == "request") {
                std::string why;
                if (!parse_xml(s.rest, &why)) return fail("bad XML: " + why);
            } else if (verb == "fault") {
                if (!fault_kind(w[1]) || (w.size() == 3 && !num(2))) return fail("bad fault: " + line);
            } else if (verb == "raw") {
                if (!unhex(w[1])) return fail("bad hex: " + w[1]);
            } else if (verb == "connect" || verb == "timeout" || verb == "silence" ||
                       verb == "exit" || verb == "progress" || verb == "summary" ||
                       verb == "wait-exit") {
                // connect HOST PORT; progress BYTES ESTIMATED; the others' first argument.
                const size_t i = verb == "connect" ? 2 : 1;
                if (i < w.size() && !num(i)) return fail("not a number: " + w[i]);
                if (verb == "progress" && !num(2)) return fail("not a number: " + w[2]);
            }
            sc.steps.push_back(std::move(s));
        }
    }
    return sc;
}

run_result run_scenario(const scenario& sc, agent_peer& peer,
                        const std::function<void(uint16_t)>& on_listen) {
    for (const auto& r : sc.rules) peer.answer(r);
    run_result res;
    int64_t wait_ns = 300'000'000'000;
    uint64_t cur = 0;
    send_fault pending;
    auto failed = [&](const step& s, const std::string& why) {
        peer.note("step failed at line " + std::to_string(s.line) + " (" + s.verb + "): " + why, cur);
        res.ok = false;
        res.exit_code = 1;
    };
    auto ensure_listening = [&]() {
        if (peer.port()) return true;
        if (!peer.listen()) return false;
        if (on_listen) on_listen(peer.port());
        return true;
    };
    auto out = [&](element m) {
        const send_fault f = pending;
        pending = {};
        return peer.send(cur, std::move(m), f);
    };
    auto num = [](const std::string& s) { return std::strtoll(s.c_str(), nullptr, 0); };
    int exit_code = 0;
    for (const step& s : sc.steps) {
        const auto& a = s.args;
        if (s.verb == "listen") {
            if (!ensure_listening()) return failed(s, "cannot listen"), res;
        } else if (s.verb == "timeout") {
            wait_ns = num(a[0]) * 1'000'000;
        } else if (s.verb == "program") {
            if (!ensure_listening() || !peer.spawn(a)) return failed(s, "cannot start " + a[0]), res;
        } else if (s.verb == "accept") {
            if (!ensure_listening()) return failed(s, "cannot listen"), res;
            cur = peer.accept(wait_ns);
            if (!cur) return failed(s, "no greeting in time"), res;
        } else if (s.verb == "connect") {
            cur = peer.connect(a[0], uint16_t(num(a[1])), a.size() > 2 ? a[2] : std::string(), wait_ns);
            if (!cur) return failed(s, "no connection"), res;
        } else if (s.verb == "send") {
            if (!out(*parse_xml(s.rest))) return failed(s, "link closed"), res;
        } else if (s.verb == "request") {
            if (!peer.request(cur, *parse_xml(s.rest), wait_ns)) return failed(s, "no answer"), res;
        } else if (s.verb == "expect") {
            if (!peer.expect(cur, a[0] == "any" ? std::string() : a[0], wait_ns))
                return failed(s, "no " + a[0] + " in time"), res;
        } else if (s.verb == "browse") {
            element m = peer.make(cur, "browse_contents", "Browse");
            m.set("ack", "true").set("path", a[0]).set("browsetimeout", wait_ns / 1'000'000'000);
            if (!peer.request(cur, m, wait_ns)) return failed(s, "no browse answer"), res;
        } else if (s.verb == "workorder") {
            element m = peer.make(cur, a[0]);
            m.set("msgver", 2);
            if (!sc.ticket.empty()) m.set("ticket", sc.ticket);
            element& dir = m.add(element("directives"));
            for (size_t i = 0; i < sc.flags.size(); ++i)
                dir.add(element("flag"))
                    .set("name", sc.flags[i].first)
                    .set("value", sc.flags[i].second)
                    .set("type", sc.flag_types[i]);
            element& tl = m.add(element("targetlist"));
            for (size_t i = 1; i < a.size(); ++i) tl.add(element("path")).set("name", a[i]);
            if (!out(m)) return failed(s, "link closed"), res;
        } else if (s.verb == "cancel") {
            const std::string w = a.empty() ? peer.opts().wid : a[0];
            element m = peer.make(cur, "cancel", w);
            m.set("targetwid", w);
            if (!out(m)) return failed(s, "link closed"), res;
        } else if (s.verb == "workorder-status") {
            element m = peer.make(cur, "workorder_status", a.empty() ? std::string() : a[0]);
            if (!peer.request(cur, m, wait_ns)) return failed(s, "no status answer"), res;
        } else if (s.verb == "progress") {
            element m = peer.make(cur, "sessionprogress");
            m.set("bytes", a[0]);
            if (a.size() > 2) m.set("filename", a[2]);
            m.set("estimatedbytes", a[1]).set("server_name", "").set("timestamp", utc_now());
            m.set("paused", 0).set("keepalive", "false");
            if (!out(m)) return failed(s, "link closed"), res;
        } else if (s.verb == "status") {
            element m = peer.make(cur, "ctl_event");
            m.set("originapp", "agentpeer").set("processid", (long long)getpid());
            m.set("type", 1).set("trigger", a[0]).set("status", a[1]);
            if (!out(m)) return failed(s, "link closed"), res;
        } else if (s.verb == "summary") {
            element m = peer.make(cur, "status_wrapup_summary");
            const long long code = num(a[0]);
            m.set("cid", "0").set("startUTC", utc_now()).set("finishUTC", utc_now());
            m.set("numbytes", 0).set("newbytes", 0);
            m.set("errorcode", a.size() > 1 ? num(a[1]) : 0).set("exitcode", code);
            if (a.size() > 2) {
                std::string text;
                for (size_t i = 2; i < a.size(); ++i) text += (i > 2 ? " " : "") + a[i];
                m.set("errormessage", text);
            }
            m.add(element("summary"));
            if (!out(m)) return failed(s, "link closed"), res;
        } else if (s.verb == "fault") {
            pending = {*fault_kind(a[0]), a.size() > 1 ? uint32_t(num(a[1])) : 0u};
        } else if (s.verb == "raw") {
            if (!peer.send_raw(cur, *unhex(a[0]))) return failed(s, "link closed"), res;
        } else if (s.verb == "silence") {
            std::mutex mu;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lk(mu);
            peer.clk().wait_until(lk, cv, peer.clk().now() + num(a[0]) * 1'000'000, [] { return false; });
        } else if (s.verb == "shutdown") {
            // A plug-in that ended on its own has nothing left to shut down.
            element m = peer.make(cur, "shutdown_connection");
            m.set("ack", "true");
            if (!out(m)) peer.note("shutdown: the link was already closed", cur);
        } else if (s.verb == "close") {
            peer.close(cur);
        } else if (s.verb == "wait-closed") {
            if (!peer.wait_closed(cur, wait_ns)) return failed(s, "still open"), res;
        } else if (s.verb == "wait-exit") {
            res.program = peer.wait_program(wait_ns);
            if (!res.program) return failed(s, "the program did not end"), res;
            if (!a.empty() && *res.program != num(a[0]))
                return failed(s, "exit status " + std::to_string(*res.program)), res;
        } else if (s.verb == "exit") {
            exit_code = int(num(a[0]));
        }
    }
    res.exit_code = exit_code;
    return res;
}

}  // namespace agentpeer
