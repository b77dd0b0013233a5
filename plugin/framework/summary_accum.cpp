#include "framework/summary_accum.h"

#include <cmath>
#include <cstdio>

#include "diag/debug.h"
#include "diag/ulock.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "util/exitcodes.h"

namespace {

constexpr const char* sumelem_names[] = {"(none)", "SUMMARY", "session", "host", "build", "dirstats", "errorsummary", "(end)"};

// An element of the name holding the table's entries as attributes.
xml_messagep element_of(const char* name, strassoc& table) {
    xml_messagep e(new xml_message(ustring(name)));
    for (const ustring& key : table.keys()) e->set(key, table.get(key));
    return e;
}

// This process's own error summary with the exit code the run stage recorded (all ones for 0).
xml_messagep own_error_summary() {
    xml_messagep e;
    if (output* o = output::current()) e = o->error_summary();
    if (!e) {
        e = xml_messagep(new xml_message(ustring("errorsummary")));
        e->set("warnings", "0");
        e->set("errors", "0");
        e->set("fatals", "0");
    }
    const uint32_t code = RunStage::exit_code();
    e->setuint("exitcode", code != EXIT_OK ? code : 0xFFFFFFFFu);
    return e;
}

}  // namespace

plugin_summary_accum::plugin_summary_accum() { InitializeCriticalSection(&lock_); }
plugin_summary_accum::~plugin_summary_accum() { DeleteCriticalSection(&lock_); }

const char* plugin_summary_accum::sumelem_image(int32_t kind) {
    if (kind < se_none || kind > se_end) {
        debug::log(debug::current(), "plugin_summary_accum::sumelem_image() value %d out of range", kind);
        return "unassigned";
    }
    return sumelem_names[kind];
}

uint32_t plugin_summary_accum::exitcode_of_errorcode(int32_t errorcode) {
    if (errorcode == 10000) return EXIT_OK;
    const int64_t code = 0x20000000ll + (static_cast<int64_t>(errorcode) - 10000);
    if (code < EXIT_AUTH_FAIL || code > EXIT_PLUGIN_ERROR_14) return EXIT_MISC;
    return static_cast<uint32_t>(code);
}

int32_t plugin_summary_accum::count() {
    critsec_guard g(&lock_);
    return stored_;
}

void plugin_summary_accum::add(const ctl_messagep& summary) {
    if (!summary) return;
    critsec_guard g(&lock_);
    by_wid_.set(summary->getwid(), summary);
    ++stored_;
}

xml_messagep plugin_summary_accum::read(const ctl_messagep& summary, datetime& start, datetime& finish,
                                        uint32_t& exit_code) {
    ctl_message::wrapup_fields f;
    summary->get_res_status_wrapup_summary(f);
    if (f.start.value() != 0 && (start.value() == 0 || f.start.value() < start.value())) start = f.start;
    if (f.finish.value() > finish.value()) finish = f.finish;
    if (f.errorcode == 0) return xml_messagep();
    exit_code = exitcode_of_errorcode(f.errorcode);
    return f.summary;
}

xml_messagep plugin_summary_accum::get_summary(const widtype& wid, uint32_t& exit_code) {
    critsec_guard g(&lock_);
    ctl_messagep summary;
    if (!by_wid_.lookup(wid, summary) || !summary) {
        debug::log(debug::current(), "plugin_summary_accum::get_summary() Can't find wrapup for wid '%s'", wid.image().c_str());
        return xml_messagep();
    }
    datetime start, finish;
    xml_messagep body = read(summary, start, finish, exit_code);
    if (!body)
        debug::log(debug::current(), "plugin_summary_accum::get_summary() Can't find summary for wid '%s'", wid.image().c_str());
    return body;
}

bool plugin_summary_accum::retrieve_xmls(const xml_messagep& body, xml_messagep (&out)[elements]) {
    for (xml_messagep& e : out) e = xml_messagep();
    if (!body) return false;
    // The body and its descendants by name (the session holds host, build and dirstats).
    tassoc<ustring, xml_messagep> by_name;
    body->flatten_elements(by_name, false);
    for (int kind = se_summary; kind < se_end; ++kind) {
        by_name.lookup(sumelem_names[kind], out[kind]);
        if (!out[kind])
            user_message(6, "plugin_summary_accum::retrieve_xmls() Element %s not found", sumelem_names[kind]);
    }
    for (const ustring& name : by_name.keys()) {
        bool known = false;
        for (int kind = se_summary; kind < se_end; ++kind) known = known || name.equal_nocase(sumelem_names[kind]);
        if (!known) user_message(6, "plugin_summary_accum::retrieve_xmls() Element %s unknown", name.c_str());
    }
    return true;
}

void plugin_summary_accum::xml_attr_add(strassoc& table, xml_message* element, bool log) {
    if (element == nullptr) return;
    for (const ustring& key : element->keys()) {
        const ustring value = element->getattr(key);
        if (table.contains(key)) {
            double a = 0, b = 0;
            if (std::sscanf(table.get(key).c_str(), "%lf", &a) != 1) a = 0;
            if (std::sscanf(value.c_str(), "%lf", &b) != 1) b = 0;
            const double sum = a + b;
            // Children's figures are outside input: a sum beyond 64 bits (or "inf", "nan") must not
            // reach an integer conversion; a whole number prints without decimals at any size.
            table.set(key, std::isfinite(sum) && sum == std::trunc(sum) ? ustring::format("%.0f", sum)
                                                                       : ustring::format("%f", sum));
        } else {
            table.set(key, value);
            if (log) user_message(6, "xml_attr_add(): xml attribute %s not previously defined", key.c_str());
        }
    }
}

ctl_messagep plugin_summary_accum::add_summaries(const workorder& order, const widtype& snapview_wid,
                                                 uint64_t sessionid, uint32_t exit_code) {
    critsec_guard g(&lock_);
    const widtype wid = order.message ? order.message->getwid() : widtype();
    const std::vector<widtype> keys = by_wid_.keys();
    user_message(6, "sum_wrapups() %d wrapups, %d wrapup keys, snapview_wid %s", stored_, static_cast<int>(keys.size()),
                 snapview_wid.image().c_str());

    strassoc summary_table, dirstats_table, error_table;
    datetime start, finish;
    uint32_t running = EXIT_OK;
    xml_messagep session;
    bool session_from_snapview = false;
    int added = 0;
    for (const widtype& key : keys) {
        ctl_messagep summary;
        if (!by_wid_.lookup(key, summary) || !summary) continue;
        xml_messagep body = read(summary, start, finish, running);
        if (!body) continue;
        xml_messagep parts[elements];
        if (!retrieve_xmls(body, parts)) {
            user_message(6, "plugin_summary_accum::add_summaries() Unable to retrieve xmls");
            continue;
        }
        const bool is_snapview = key == snapview_wid;
        if (!is_snapview) {
            xml_attr_add(summary_table, parts[se_summary].get(), added > 0);
            xml_attr_add(dirstats_table, parts[se_dirstats].get(), added > 0);
            ++added;
        }
        xml_attr_add(error_table, parts[se_errorsummary].get(), false);

        if (session_from_snapview || (session && !is_snapview) || !parts[se_session]) continue;
        // The session of the snapview's summary, else the first one's: the operation's id in place
        // of the child's.
        session = parts[se_session]->clone(false);
        session->children.clear();
        const ustring child_wid = parts[se_session]->getattr("workorderid");
        for (const ustring& k : session->keys())
            if (!child_wid.empty() && session->getattr(k) == child_wid) session->set(k, wid.image());
        session->set("sessionid", ustring::format("%llu", static_cast<unsigned long long>(sessionid)));
        if (parts[se_host]) session->children.push_back(parts[se_host]->clone(true));
        if (parts[se_build]) session->children.push_back(parts[se_build]->clone(true));
        session_from_snapview = is_snapview;
    }
    if (session) session->children.push_back(element_of("dirstats", dirstats_table));

    xml_attr_add(error_table, own_error_summary().get(), false);
    xml_messagep errors = element_of("errorsummary", error_table);

    uint32_t code = exit_code;
    if (code == EXIT_OK) code = running;
    if (code == EXIT_OK && (error_table.getdouble("errors") > 0 || error_table.getdouble("fatals") > 0)) code = EXIT_MISC;

    xml_messagep total = element_of("SUMMARY", summary_table);
    if (session) total->children.push_back(session);
    total->children.push_back(errors);

    ctl_messagep out(new ctl_message(ctl_message::type::status_wrapup_summary));
    if (keys.empty()) return out;
    const pidtype pid = order.message ? order.message->get_pid() : pidtype();
    const cidset cids = order.message ? order.message->get_cids() : cidset();
    out->set_res_status_wrapup_summary(ustring(), cids, pid, wid, start, finish, ustring(), code, total);
    return out;
}

snapview_xml plugin_summary_accum::create_snapview(const workorder& order) {
    critsec_guard g(&lock_);
    QV_ASSERT(order.message);
    snapview_xml view;
    const pidtype pid = order.message ? order.message->get_pid() : pidtype();
    const std::vector<widtype> keys = by_wid_.keys();
    user_message(6, "plugin_summary_accum::create_snapview() %d wrapups, %d wrapup keys", stored_,
                 static_cast<int>(keys.size()));
    for (const widtype& key : keys) {
        ctl_messagep summary;
        if (!by_wid_.lookup(key, summary) || !summary) continue;
        datetime start, finish;
        uint32_t code = EXIT_OK;
        xml_messagep body = read(summary, start, finish, code);
        if (!body) continue;
        if (code != EXIT_OK) {
            user_message(6, "plugin_summary_accum::create_snapview() Not placing wid '%s' in snapview, errorcode %d (0x%x)",
                         key.image().c_str(), static_cast<int>(code), code);
            continue;
        }
        xml_messagep parts[elements];
        if (!retrieve_xmls(body, parts) || !parts[se_session]) {
            user_message(6, "plugin_summary_accum::create_snapview() Unable to retrieve xmls");
            continue;
        }
        const ustring path = parts[se_session]->getattr("path");
        const int32_t labelnum = parts[se_session]->getint("labelnum");
        ustring fullname = parts[se_session]->getattr("root");
        debug* d = debug::current();
        debug::log(d, "plugin_summary_accum::create_snapview: Original fullname string for <view> message is \"%s\"",
                   fullname.c_str());
        const int32_t kind = pid.number() % 1000;
        if ((kind == 3 || kind == 43) && fullname.first_char() == '/') {
            fullname = snapview_xml::decode_component(fullname);
            debug::log(d, "plugin_summary_accum::create_snapview: Entified fullname string for <view> message is \"%s\"",
                       fullname.c_str());
        }
        view.add_dir(path, labelnum, fullname);
    }
    return view;
}
