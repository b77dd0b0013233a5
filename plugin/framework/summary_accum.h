// plugin_summary_accum: the wrap-up summaries of the engine children of one operation, by
// work-order id, and what is built from them at the end: the one final summary of the operation
// and the snapview, the view listing where each successful child's backup lies.
//
// The supervisor stores the summaries on its thread while the assist that owns the accumulator
// may already read them on its own: every operation holds the accumulator's lock for its whole
// run.
#pragma once

#include <cstdint>

#include "ctl/ctl_message.h"
#include "ctl/workorder.h"
#include "platform/winsync.h"
#include "server/snapview_xml.h"
#include "server/widtype.h"
#include "server/xml_message.h"
#include "strings/datetime.h"
#include "strings/strassoc.h"
#include "strings/tassoc.h"

class plugin_summary_accum {
public:
    // The elements of a summary's body by kind.
    enum sumelem : int32_t {
        se_none = 0,
        se_summary = 1,     // "SUMMARY"
        se_session = 2,     // "session"
        se_host = 3,        // "host"
        se_build = 4,       // "build"
        se_dirstats = 5,    // "dirstats"
        se_errorsummary = 6,  // "errorsummary"
        se_end = 7,
    };
    static constexpr int elements = 7;

    plugin_summary_accum();
    ~plugin_summary_accum();
    plugin_summary_accum(const plugin_summary_accum&) = delete;
    plugin_summary_accum& operator=(const plugin_summary_accum&) = delete;

    // Stores a status_wrapup_summary under its work-order id (a later one replaces it).
    void add(const ctl_messagep& summary);
    // The body stored under the id and its exit code; empty when there is none.
    xml_messagep get_summary(const widtype& wid, uint32_t& exit_code);
    // Splits a body into its elements by kind; false for an empty body.
    static bool retrieve_xmls(const xml_messagep& body, xml_messagep (&out)[elements]);
    // The final summary of the operation (a status_wrapup_summary message).
    ctl_messagep add_summaries(const workorder& order, const widtype& snapview_wid, uint64_t sessionid,
                               uint32_t exit_code);
    // The snapview of the successful children.
    snapview_xml create_snapview(const workorder& order);

    // "SUMMARY" ... "errorsummary"; "unassigned" outside 0-7.
    static const char* sumelem_image(int32_t kind);
    // The exit code of a summary's error code: 10000 is 0; E is 0x20000000 + (E - 10000), EXIT_MISC
    // when that is no exit code.
    static uint32_t exitcode_of_errorcode(int32_t errorcode);
    // Adds an element's attributes into a table: numbers are summed ("%lf"; unreadable counts 0),
    // new attributes copied (logged when asked).
    static void xml_attr_add(strassoc& table, xml_message* element, bool log);

    int32_t count();

private:
    // Reading one stored summary: folds its times into [start, finish]; the body when its error
    // code is not 0 (exit_code then becomes the mapped code).
    xml_messagep read(const ctl_messagep& summary, datetime& start, datetime& finish, uint32_t& exit_code);

    CRITICAL_SECTION lock_;
    tassoc<widtype, ctl_messagep> by_wid_;
    int32_t stored_ = 0;
};
