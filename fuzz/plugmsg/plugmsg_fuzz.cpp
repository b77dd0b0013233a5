// The plug-in framework's readers of what others send it: a management-server message read from
// text or from a received buffer (acknowledgement, error number, client ids, plug-in id and
// work-order id), and the children's workorder_status and status_wrapup_summary messages folded
// into the combined progress, the final summary and the snapshot view.
// Input: the texts of one or more messages separated by NUL bytes; the first is also read as a
// management-server message and as the work order of the operation.
// Properties: no crash; no allocation beyond what the texts can yield; the combined progress and
// the final summary are built whatever the children sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ctl/ctl_message.h"
#include "ctl/workorder.h"
#include "framework/agent_message.h"
#include "framework/progress_accum.h"
#include "framework/summary_accum.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    fuzz::alloc_bound bound(64 * static_cast<uint64_t>(size) + (1u << 20));
    std::vector<std::string> texts;
    const char* p = reinterpret_cast<const char*>(data);
    size_t from = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || p[i] == '\0') {
            texts.emplace_back(p + from, i - from);
            from = i + 1;
        }
    }
    if (texts.size() > 16) texts.resize(16);

    {
        agent_messagep am(new agent_message(ustring(texts[0])));
        (void)am->get_ack();
        (void)am->get_errno();
        (void)am->get_cids();
        (void)am->get_pid();
        cidset cids;
        pluginid pid;
        subwid wid;
        am->get_pinpid(cids, pid, wid);
        (void)am->listenfirst();
        fileref f;
        if (!texts[0].empty()) f.newmem_copy(texts[0].data(), static_cast<uint32_t>(texts[0].size()));
        agent_messagep fromfile(new agent_message(f));
        (void)fromfile->get_ack();
        (void)fromfile->get_cids();
    }

    ctl_messagep first(new ctl_message(ustring(texts[0])));
    workorder order(first);
    plugin_progress_accum progress;
    plugin_summary_accum summaries;
    for (const std::string& t : texts) {
        ctl_messagep m(new ctl_message(ustring(t)));
        if (!m->element) continue;
        progress.store_workorder_status(m);
        summaries.add(m);
        uint32_t code = 0;
        xml_messagep body = summaries.get_summary(m->getwid(), code);
        xml_messagep parts[plugin_summary_accum::elements];
        if (body) plugin_summary_accum::retrieve_xmls(body, parts);
    }
    xml_messagep combined;
    double processed = 0;
    progress.progress_xml(combined, processed);
    ctl_messagep status;
    progress.progress_ctl(status);
    progress.workorder_status_progress(order, status);
    ctl_messagep final_summary = summaries.add_summaries(order, widtype(ustring("W1#1")), 1, 0);
    FUZZ_CHECK(final_summary && final_summary->element);
    (void)summaries.create_snapview(order);
    return 0;
}
