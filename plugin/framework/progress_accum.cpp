#include "framework/progress_accum.h"

#include "flags/uapp.h"
#include "logs/diagsvc.h"

namespace {

// The process's external pause state: whether it is paused now.
bool log_paused() {
    bool paused = false;
    diagsvc::with_pause([](diagsvc::pause_state& s, void* user) { *static_cast<bool*>(user) = s.paused(); }, &paused);
    return paused;
}

// 1970-01-01 00:00:00 UTC as a Windows file time: the finish time of a running operation.
constexpr uint64_t unix_epoch_filetime = 116444736000000000ull;

}  // namespace

plugin_progress_accum::plugin_progress_accum() : start_(datetime::now()) {}

void plugin_progress_accum::store_workorder_status(const ctl_messagep& message) {
    if (!message || message->gettype() != ctl_message::type::workorder_status) return;
    ctl_message::workorder_status_fields f;
    if (!message->get_res_workorder_status(f) || !f.progress) return;
    last_progress_ = f.progress;
    xml_messagep element;
    if (f.progress->get_arg_sessionprogress(element)) store_progressinfo(f.wid, element);
}

void plugin_progress_accum::store_progressinfo(const widtype& wid, const xml_messagep& progress) {
    if (!progress || !progress->getname().equal_nocase("sessionprogress")) return;
    subwid_info info;
    info.progress = sessionprogress(progress.get(), time_, bytes_, filename_);
    if (wid.id().empty() || wid == widtype::zero() || wid.id() == ustring("0")) {
        user_message(6, "plugin_progress_accum::store_progressinfo() No wid in message!");
        return;
    }
    by_wid_.set(wid, info);
}

void plugin_progress_accum::progress_xml(xml_messagep& out, double& processed) {
    out = xml_messagep();
    const std::vector<widtype> wids = by_wid_.keys();
    if (wids.empty()) return;
    user_message(6, "plugin_progress_accum::progress_xml() have %d subwids", static_cast<int>(wids.size()));
    sessionprogress sum;
    for (const widtype& wid : wids) {
        user_message(6, "plugin_progress_accum::progress_xml() summing info from subwid '%s'", wid.image().c_str());
        subwid_info info;
        if (by_wid_.lookup(wid, info)) sum += info.progress;
    }
    out = sum.to_xml(time_, bytes_, filename_);
    processed = sum.processed_bytes;
}

void plugin_progress_accum::progress_ctl(ctl_messagep& out) {
    out = ctl_messagep();
    double processed = 1;
    xml_messagep combined;
    progress_xml(combined, processed);
    if (!combined) return;
    out = ctl_messagep(new ctl_message(ctl_message::type::sessionprogress));
    if (!last_progress_) {
        user_message(6, "plugin_progress_accum::progress_ctl() Haven't received any progress messages yet!");
        return;
    }
    double bytes = 0, estimated = 0;
    ustring filename, server_name;
    datetime time;
    bool paused = false;
    xml_messagep element;
    if (!last_progress_->get_arg_sessionprogress(bytes, estimated, filename, server_name, time, paused, element)) return;
    out->set_arg_sessionprogress(bytes > processed ? bytes : processed, filename, estimated, server_name, time,
                                 log_paused(), combined);
}

void plugin_progress_accum::workorder_status_progress(const workorder& order, ctl_messagep& out) {
    ctl_message::workorder_status_fields f;
    if (order.message) {
        f.cids = order.message->get_cids();
        f.wid = order.message->getwid();
        f.pid = order.message->get_pid();
    }
    progress_ctl(f.progress);
    f.start = start_;
    const datetime now = datetime::now();
    f.duration = now.value() > start_.value() ? now.value() - start_.value() : 0;
    f.finish = datetime(unix_epoch_filetime);
    out = ctl_messagep(new ctl_message(ctl_message::type::workorder_status));
    if (!out->set_res_workorder_status(f))
        user_message(6, "plugin_progress_accum::workorder_status_progress() Unable to set_res_workorder_status()?!");
}
