#include "peer_scenario.h"

#include <sstream>

namespace serverpeer {

namespace {

struct line_reader {
    std::vector<std::string> words;
    size_t at = 0;
    std::string err;

    bool more() const { return at < words.size(); }
    std::optional<std::string> word() {
        if (!more()) {
            err = "missing argument";
            return std::nullopt;
        }
        return words[at++];
    }
    std::optional<uint64_t> number(uint64_t max) {
        auto w = word();
        if (!w) return std::nullopt;
        try {
            size_t used = 0;
            unsigned long long v = std::stoull(*w, &used, 0);
            if (used == w->size() && v <= max && (*w)[0] != '-') return v;
        } catch (...) {
        }
        err = "bad number '" + *w + "'";
        return std::nullopt;
    }
};

std::optional<handshake_plan> parse_plan(line_reader& r) {
    using A = handshake_plan::action;
    auto w = r.word();
    if (!w) return std::nullopt;
    handshake_plan p;
    if (*w == "accept") p.act = A::accept;
    else if (*w == "unscrambled") p.act = A::accept_unscrambled;
    else if (*w == "bounce") p.act = A::bounce;
    else if (*w == "close") p.act = A::silent_close;
    else if (*w == "hold") p.act = A::hold;
    else if (*w == "skip") p.act = A::skip;
    else if (*w == "mismatch" || *w == "raw") {
        p.act = *w == "raw" ? A::raw : A::mismatch;
        auto v = r.number(*w == "raw" ? 0xFFFFFFFFull : 0xFFull);
        if (!v) return std::nullopt;
        p.word = uint32_t(*v);
    } else {
        r.err = "unknown handshake '" + *w + "'";
        return std::nullopt;
    }
    while (r.more()) {
        auto o = r.word();
        if (*o != "delay") {
            r.err = "unknown handshake option '" + *o + "'";
            return std::nullopt;
        }
        auto ms = r.number(1ull << 40);
        if (!ms) return std::nullopt;
        p.delay_ns = int64_t(*ms) * 1000000;
    }
    return p;
}

bool parse_reply(line_reader& r, scenario::reply_line& out) {
    auto cmd = r.word();
    if (!cmd) return false;
    if (*cmd == "any") {
        out.once = true;
    } else {
        --r.at;
        auto n = r.number(0xFFFF);
        if (!n) return false;
        out.command = uint16_t(*n);
    }
    auto a = r.word();
    if (!a) return false;
    if (*a == "echo") out.r.a = rule::answer::echo;
    else if (*a == "none") out.r.a = rule::answer::none;
    else if (*a == "error") {
        out.r.a = rule::answer::reply;
        auto e = r.number(0xFF);
        if (!e) return false;
        out.r.error = uint8_t(*e);
    } else {
        r.err = "unknown answer '" + *a + "'";
        return false;
    }
    auto set_fault = [&](fault::kind k, bool with_value) {
        out.r.f.k = k;
        if (!with_value) return true;
        auto v = r.number(0xFFFFFFFFull);
        if (!v) return false;
        out.r.f.value = uint32_t(*v);
        return true;
    };
    while (r.more()) {
        const std::string o = r.words[r.at++];  // more() holds
        bool ok = true;
        if (o == "data") {
            auto h = r.word();
            auto b = h ? from_hex(*h) : std::nullopt;
            if (!b) {
                r.err = "bad hex data";
                return false;
            }
            out.r.data = *b;
        } else if (o == "compress") {
            auto w = r.word();
            auto c = w ? compression_from_name(*w) : std::nullopt;
            if (!c) {
                r.err = "unknown compression";
                return false;
            }
            out.r.comp = *c;
        } else if (o == "stall") {
            auto ms = r.number(1ull << 40);
            if (!ms) return false;
            out.r.delay_ns = int64_t(*ms) * 1000000;
        } else if (o == "close") out.r.close_after = true;
        else if (o == "once") out.once = true;
        else if (o == "cut") ok = set_fault(fault::kind::cut, true);
        else if (o == "length") ok = set_fault(fault::kind::length_word, true);
        else if (o == "badcheck") ok = set_fault(fault::kind::bad_check, false);
        else if (o == "short") ok = set_fault(fault::kind::short_packet, false);
        else if (o == "truncate") ok = set_fault(fault::kind::truncate, true);
        else if (o == "drop") ok = set_fault(fault::kind::drop, false);
        else if (o == "reset") ok = set_fault(fault::kind::reset, false);
        else {
            r.err = "unknown reply option '" + o + "'";
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<scenario> parse_scenario(const std::string& text, std::string& error) {
    scenario sc;
    std::istringstream in(text);
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line_reader r;
        std::istringstream ws(line);
        for (std::string w; ws >> w;) r.words.push_back(w);
        if (r.words.empty()) continue;
        const std::string key = *r.word();
        bool ok = true;
        if (key == "address") {
            auto w = r.word();
            ok = w && (*w == "v4" || *w == "v6");
            if (ok) sc.opt.fam = *w == "v6" ? family::v6 : family::v4;
            else if (r.err.empty()) r.err = "address is v4 or v6";
        } else if (key == "crc") {
            auto w = r.word();
            ok = w && (*w == "on" || *w == "off");
            if (ok) sc.opt.crc = *w == "on";
            else if (r.err.empty()) r.err = "crc is on or off";
        } else if (key == "udp") {
            auto w = r.word();
            ok = w && (*w == "on" || *w == "off");
            if (ok) sc.opt.udp = *w == "on";
            else if (r.err.empty()) r.err = "udp is on or off";
        } else if (key == "max-message") {
            auto n = r.number(0xFFFFFFFFull);
            ok = n.has_value();
            if (ok) sc.opt.max_message = size_t(*n);
        } else if (key == "handshake" || key == "handshake-default") {
            auto p = parse_plan(r);
            ok = p.has_value();
            if (ok && key == "handshake") sc.handshakes.push_back(*p);
            else if (ok) sc.opt.handshake = *p;
        } else if (key == "reply") {
            scenario::reply_line rl;
            ok = parse_reply(r, rl);
            if (ok) sc.replies.push_back(rl);
        } else {
            ok = false;
            r.err = "unknown directive '" + key + "'";
        }
        if (ok && r.more()) {
            ok = false;
            r.err = "extra words";
        }
        if (!ok) {
            error = "line " + std::to_string(no) + ": " + r.err;
            return std::nullopt;
        }
    }
    return sc;
}

void install(const scenario& sc, server_peer& peer) {
    for (auto& p : sc.handshakes) peer.script_handshake(p);
    for (auto& rl : sc.replies) {
        if (rl.once) peer.script_once(rl.r, rl.command);
        else peer.on_command(*rl.command, rl.r);
    }
}

}  // namespace serverpeer
