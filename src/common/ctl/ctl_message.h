// ctl_message: one agent-control message, and its counted handle ctl_messagep.
//
// A message is one XML element (xml_message): the element's name is the message type, its
// attributes carry the fields, its children carry lists and embedded documents. Code never spells
// a type or attribute name: it names the number (ctl_message::type::snapup, ctl_message::attr::wid)
// and the vocabulary tables give the name (ctl_vocab.inc). A name outside the type table reads as
// type "error", so typed accessors refuse a foreign or damaged message.
//
// Ownership and threads: messages are counted objects handed between threads by ctl_messagep. The
// count is atomic; nothing else is locked, so one thread fills a message before it hands it on.
// Message identifiers ("mid") are unique in the process: threads of threadbase objects number their
// messages by themselves, every other thread takes the next ordinal of one atomic counter.
//
// Text: print gives the one-line form the transport sends (empty separator, no indent); every log
// line that shows a message uses image_masked (ctl_mask.h), never print.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "flags/pluginid.h"
#include "server/widtype.h"
#include "server/xml_message.h"
#include "strings/datetime.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"
#include "util/versionnum.h"

class ctl_message;

// The counted handle of a message; its type name text is "ctl_messagep<>".
class ctl_messagep : public refcounter<ctl_message> {
public:
    using refcounter<ctl_message>::refcounter;
    using refcounter<ctl_message>::operator=;
    ctl_messagep() noexcept = default;
    static const char* type_name() { return "ctl_messagep<>"; }
};

// The message identifier: "%lu/%lu/%lu" of process id, thread id and ordinal.
class ctl_messageid {
public:
    // A newly allocated identifier.
    ctl_messageid();
    // The message's "mid" when it has one, else a newly allocated identifier.
    explicit ctl_messageid(const ctl_message& message);
    // Takes the text over; the source is left empty.
    explicit ctl_messageid(ustring&& text) : text_(std::move(text)) { text.clear(); }

    // True for "" and "0".
    bool isnull() const;
    const ustring& image() const { return text_; }

    // The next identifier of the calling thread. Ordinals start at 32 and skip 0 to 31 when
    // they wrap, so no identifier ends in 0 to 31.
    static ustring allocate_message_ordinal();

private:
    ustring text_;
};

class ctl_message : public countptr {
public:
    QV_TAGGED_NEW("ctl_message")

    class basic_message;
    class ctl_request;
    class ctl_event;
    class paramlistiter;

    // A message type: a number 0 to 64 with its element name.
    class type {
    public:
        enum : int {
#define CTL_TYPE(id, name) id,
#include "ctl/ctl_vocab.inc"
#undef CTL_TYPE
        };
        static constexpr int first = 0;
        static constexpr int last = 64;

        constexpr type(int v = 0) noexcept : value_(v) {}  // NOLINT: numbers convert freely
        constexpr int value() const noexcept { return value_; }
        constexpr operator int() const noexcept { return value_; }

        // The name; "unassigned" outside 0 to 64 (traced while control-message tracing is on).
        static const char* image(type t);
        // The number of a name (letter case ignored); 1 ("error") for any other name.
        static int lookup(const ustring& name);

    private:
        int value_;
    };

    // A message attribute: a number 0 to 146 with its name on the element.
    class attr {
    public:
        enum : int {
#define CTL_ATTR(id, name) id,
#include "ctl/ctl_vocab.inc"
#undef CTL_ATTR
        };
        static constexpr int first = 0;
        static constexpr int last = 146;

        constexpr attr(int v = 0) noexcept : value_(v) {}  // NOLINT
        constexpr int value() const noexcept { return value_; }
        constexpr operator int() const noexcept { return value_; }

        static const char* image(attr a);
        static int lookup(const ustring& name);

    private:
        int value_;
    };

    // ---- construction (Part of every exchange: type and "mid" first, then a setter) ----

    // A new element named by the type, with a newly allocated "mid".
    explicit ctl_message(type t);
    // A new element named by the type, with the given "mid".
    ctl_message(type t, const ustring& mid);
    // A new element with the given name and "mid".
    ctl_message(const ustring& name, const ustring& mid);
    // The element read from a whole document (options 1, 1, 0); built around whatever the parser
    // made when the text is not well-formed (the element's valid mark tells).
    explicit ctl_message(const ustring& text);
    explicit ctl_message(const char* text) : ctl_message(ustring(text)) {}
    // The element read from a buffer; full clear: the partial parse of large messages.
    ctl_message(fileref buffer, bool full);
    // Shares the element; a null element gives a new element named "error" without "mid".
    explicit ctl_message(const xml_messagep& element);
    // The response to another message: named by the other's type number (so a foreign name becomes
    // "error"), with the other's identity copied (mid, wid, pid, pidnum, client ids, key). A null
    // other message gives an element without name and attributes.
    explicit ctl_message(const ctl_messagep& other);
    ~ctl_message() override;
    ctl_message(const ctl_message&) = delete;
    ctl_message& operator=(const ctl_message&) = delete;

    // ---- type ----

    int gettype() const;
    // True when the message has this type; false (traced) otherwise, false without a trace when it
    // has no element.
    bool check_message_type(type expected) const;
    bool has_element() const { return static_cast<bool>(element); }

    // ---- identifier, copies, children, text ----

    ustring getmid() const;
    void setmid(const ustring& mid);
    // A new message around a copy of the element (deep: text value and all children as well).
    ctl_messagep copy(bool deep) const;
    // One message per non-empty child, each sharing its child element; the number of children
    // looked at.
    int child_messages(std::vector<ctl_messagep>& out) const;
    // Appends the other message's element (shared); a null handle adds nothing.
    void add_child(const ctl_messagep& child);
    // The element's children (a copy of the list; elements shared).
    std::vector<xml_messagep> children() const;
    // Appends the element when the handle holds one.
    void append_child(const xml_messagep& child);
    void set_children(const std::vector<xml_messagep>& list);
    void clear_children();

    // The element into a new memory file: with an empty separator and pretty clear, one line.
    void print(fileref& out, const ustring& separator, bool pretty) const;
    void print(fileref& out, const ustring& separator, bool pretty, bool children,
               const ustring& indent) const;
    // The same as text (no masking: for the wire and for tests, never for logs).
    ustring print_text(const ustring& separator = ustring(), bool pretty = false) const;
    // "%u-%s": a process-wide call counter (atomic) and the SHA-1 of the pretty-printed message.
    ustring fingerprint() const;
    // The attributes to the trace channel under a title.
    void dump(const ustring& title) const;
    // The message as a log line shows it: ticket "XXX", password and secret flag values masked
    // (ctl_mask.h). The message is not changed.
    ustring image_masked(const ustring& separator = ustring()) const;

    // ---- typed attribute writers (by number; an existing attribute is replaced) ----

    void set_text(attr a, const ustring& value);
    void set_bool(attr a, bool value);
    void set_int(attr a, int32_t value);
    void set_uint(attr a, uint32_t value);
    void set_long(attr a, int32_t value);    // "%ld" of a 32-bit long
    void set_ulong(attr a, uint32_t value);  // "%lu" of a 32-bit long
    void set_short(attr a, int16_t value);
    void set_ushort(attr a, uint16_t value);
    void set_real(attr a, double value);                   // "%.0f"
    void set_real(attr a, double value, int digits);       // "%.<digits>f"
    void set_int64(attr a, int64_t value);                 // "%I64d"
    void set_uint64(attr a, uint64_t value);               // "%I64u"
    void set_datetime(attr a, const datetime& value);      // UTC, "NullValue", "IllegalValue"
    void set_duration(attr a, uint64_t units);             // "%02u:%02u:%02u" of 100-ns units
    void set_hostport(attr a, const ustring& host, int32_t port);  // "%s:%d"

    // ---- typed attribute readers ----

    // The decoded text; empty when absent.
    ustring getattr(attr a) const;
    bool hasattr(attr a) const;
    // "%d" read; dflt when absent, empty, not a number or outside the 32-bit range (never a
    // wrapped value).
    int32_t getintattr(attr a, int32_t dflt = 0) const;
    uint32_t getuintattr(attr a, uint32_t dflt = 0) const;
    // "%I64u" read; dflt when absent, not a number or too large.
    uint64_t getuint64attr(attr a, uint64_t dflt = 0) const;
    int64_t getint64attr(attr a, int64_t dflt = 0) const;
    // "%lf" read; 0 when absent or not a number.
    double getrealattr(attr a) const;
    // dflt when absent or empty; with dflt false only yes/true/1 give true, with dflt true only
    // no/false/0 give false (letter case ignored).
    bool getboolattr(attr a, bool dflt) const;
    // 0 for "NullValue"; all bits set for "IllegalValue", absent and unparsable text.
    datetime getdatetimeattr(attr a) const;
    // All bits set when absent or unparsable.
    uint64_t getdurationattr(attr a) const;
    // False when absent or empty; else split at the last ':' (port 0 when nothing follows).
    bool get_hostport(attr a, ustring& host, int32_t& port) const;

    // The element itself (shared); the typed accessors of the families work on it.
    xml_messagep element;

    // ---- identity and key (ctl_identity.cpp) ----

    void set_cids(const cidset& cids);
    void set_pid(const pidtype& pid);
    void set_wid(const widtype& wid);
    void set_identity(const cidset& cids, const pidtype& pid, const widtype& wid);
    // Sets "key" and "last_ctl_man_key"; false without an element.
    bool setkey(const ustring& key);
    // The key of the object a counted handle holds: a connection, a conversation's state or a
    // manager, whatever tells its key through getkey(). False for an empty handle.
    template <class Owner>
        requires requires(const Owner& owner) {
            static_cast<bool>(owner);
            { owner->getkey() } -> std::convertible_to<ustring>;
        }
    bool setkey(const Owner& owner) {
        if (!owner) return false;
        return setkey(ustring(owner->getkey()));
    }
    // mid, wid, pid, client ids and the key of the other message (which may make its key up).
    void copy_identity(const ctl_message& other);
    widtype getwid() const;
    pidtype get_pid() const;
    cidset get_cids() const;
    // The "key", or one made up from the type, the identity and "targetCid" and written back.
    ustring getkey();
    // "%d-" of the plug-in number, the work-order image, and "-" and the client id when set.
    static ustring make_key(const pidtype& pid, const widtype& wid, const cidset& cids);
    // "customaction", only on snapup, restore and validate messages.
    ustring get_customaction_attr() const;
    void enter_customaction_attr(const ustring& value);

    // ---- shared accessors of every family (ctl_catalogue.cpp) ----

    void set_ack(bool flag);
    void set_ack_false() { set_ack(false); }
    void set_ack_true() { set_ack(true); }
    bool getack() const;
    int32_t getmsgver() const;
    bool gettoken(ustring& out) const;
    void getstamp(datetime& time, ustring& conn_key) const;
    bool set_client_name(const ustring& v);
    ustring get_client_name() const;
    bool set_client_id(const ustring& v);
    ustring get_client_id() const;
    bool set_initiator_agent_ip(const ustring& v);
    ustring get_initiator_agent_ip() const;
    void set_last_ctl_man_key(const ustring& v);
    ustring get_last_ctl_man_key() const;
    bool set_pwx_version(const versionnum& v);
    versionnum get_pwx_version() const;
    void set_requestwid(const widtype& w);
    widtype get_requestwid() const;
    void set_error(const cidset& cids, const pidtype& pid, const widtype& wid, int32_t errnum,
                   const ustring& errtext);
    bool get_reason_code(int32_t& out) const;
    // The common first half of to_message of requests and events.
    bool set_from_basic(const basic_message& basic);
    // Parameter maps: a container child ("params" or "ss_params") of "param" children with "key"
    // and "value"; written only when the map is not empty. Reading leaves the map as it is when the
    // container is absent.
    void map_to_params(tassoc<ustring, ustring>& map, const ustring& container);
    void params_to_map(tassoc<ustring, ustring>& map, const ustring& container) const;
    // Masks, in place, every "password"-typed value below the element (ctl_mask.h).
    void mask_passwords();

    // ---- ad-hoc requests (ctl_adhoc.cpp) ----

    // Wraps a snapup or restore work order: "type" request or restore, its identity, its sections
    // (shared), "msgver" 1, "inherit_dataset" false, "ack" true.
    void set_arg_adhoc_request(const ctl_messagep& order);
    // Cleans a work order taken from an ad-hoc exchange in place: no password flag (any letter
    // case, every flag-bearing section), no ticket, no "id" flag; also every element inside "echo".
    static void scrub_adhoc_workorder(const ctl_messagep& message);

    // ---- plug-ins, activation, session tickets, ad-hoc answers (ctl_plugin_msgs.cpp) ----

    // "type" register; or update (with "uninit" true for a removal); "ack" false for an update.
    void set_arg_activation(const ustring& server_name, int32_t port, const ustring& path,
                            const ustring& orig_kmo_name, bool removal, bool update);
    bool get_arg_activation_type(ustring& out) const;
    bool get_arg_activation_uninit(bool& out) const;
    bool get_arg_activation(ustring& server_name, int32_t& port, ustring& path, ustring& orig_kmo_name) const;
    // A request for a work order: identity, the key, "snapset" when given, then the elements.
    void set_arg_adhoc_request(const pidtype& pid, const widtype& wid, const ustring& key,
                               const std::vector<xml_messagep>& elements, const ustring& snapset = ustring());
    // A generic request: a "load" child of the class (application "dtlt") holding the payload.
    void set_arg_adhoc_request(const ustring& request_class, const xml_messagep& payload);
    void set_res_adhoc_request(int32_t errnum, const ustring& kind, const ustring& status, const ustring& errdesc);
    // The outputs are cleared first, also when the message is of another type.
    bool get_res_adhoc_request(int32_t& errnum, ustring& kind, ustring& status, ustring& errdesc) const;
    void get_res_adhoc_request_error(int32_t& errnum, ustring& errdesc) const;
    // False without a "result" child; rejected only for the value "rejected" exactly.
    bool get_res_adhoc_request_result(bool& rejected, ustring& reason) const;
    void set_arg_secondary_session_ticket(const ustring& key, const cidset& cids, const pidtype& pid,
                                          const widtype& wid);
    // The session id is "sessionid", else "ticketid"; false (and untouched) with neither.
    bool get_secondary_session_ticket(ustring& ticket, ustring& sessionid) const;
    void set_ticket(const ustring& ticket);
    ustring get_ticket() const;
    void set_sessionid(const ustring& sessionid);
    void set_arg_plugin_list();
    // False, children kept, for an empty list; else the children are the list.
    bool set_res_plugin_list(const std::vector<xml_messagep>& plugins);
    // One message per child actually there, sharing its element.
    bool get_res_plugin_list(std::vector<ctl_messagep>& plugins) const;
    bool set_plugin(int32_t id, const ustring& name, bool sccrestore, bool sccvalidate);
    bool get_plugin(int32_t& id, ustring& name, bool& sccrestore, bool& sccvalidate) const;
    bool set_plugin_description(int32_t ordinal, const ustring& pid, const ustring& interface, const ustring& exe,
                                const ustring& desc);
    bool get_plugin_description(int32_t& ordinal, ustring& pid, ustring& interface, ustring& exe,
                                ustring& desc) const;

    // ---- work orders, status and cancel (ctl_workorder_msgs.cpp) ----

    struct workorder_status_fields {
        cidset cids;
        pidtype pid;
        widtype wid;
        datetime start;
        uint64_t duration = 0;
        ctl_messagep progress;  // the last progress message (the one child)
        bool finished = false;
        datetime finish;
        int32_t exitcode = 0;
        ustring errormessage;
        ustring work;
    };
    void set_arg_snapup(const pidtype& pid, const widtype& wid);
    void set_arg_snapup(const xml_messagep& child);
    void set_arg_snapup_msgver(int32_t v);
    void set_arg_restore(const pidtype& pid, const widtype& wid);
    void set_arg_restore_msgver(int32_t v);
    void set_arg_validate(const pidtype& pid, const widtype& wid);
    void get_arg_halvorn(xml_messagep& out) const;
    void set_arg_status_get(const pidtype& pid, const widtype& wid);
    void set_arg_cancel(const pidtype& pid, const widtype& wid, const ustring& requestfrom = ustring());
    void set_cancel(const pidtype& pid, const widtype& wid, const ustring& requestfrom);
    bool get_arg_cancel(cidset& cids, pidtype& pid, widtype& wid, widtype& targetwid) const;
    bool get_arg_cancel(cidset& cids, pidtype& pid, widtype& wid, widtype& targetwid, ustring& requestfrom) const;
    void set_arg_workorder_list();
    // Appends the listed messages' elements, "count" = the children written; empties the list.
    void set_res_workorder_list(std::vector<ctl_messagep>& list);
    // The children actually there, wrapped; false when "count" disagrees with them.
    bool get_res_workorder_list(int32_t& count, std::vector<ctl_messagep>& list) const;
    void set_arg_workorder_status(const pidtype& pid, const widtype& wid);
    bool get_arg_workorder_status(pidtype& pid, widtype& wid) const;
    bool set_res_workorder_status(const workorder_status_fields& f);
    bool get_res_workorder_status(workorder_status_fields& f) const;
    bool get_res_workorder_status(xml_messagep& out, bool& finished) const;
    bool set_arg_start_progress_qvtar(const ctl_messagep& order);
    bool get_arg_start_progress_qvtar(ctl_messagep& out) const;
    bool set_arg_stop_progress_qvtar(const pidtype& pid, const widtype& wid);
    bool get_arg_stop_progress_qvtar(pidtype& pid, widtype& wid) const;
    // "phaseName" is the phase cut to at most 8 bytes, never inside a UTF-8 sequence.
    void set_arg_progress_request(const cidset& cids, const pidtype& pid, const widtype& wid, const ustring& phase,
                                  bool needs_answer);
    // At most max_bytes of the text, cut before a character that would not fit whole.
    static ustring cut_at_character(const ustring& text, int32_t max_bytes);

    // ---- session progress and wrap-up summary (ctl_progress_msgs.cpp) ----

    // Around a given progress element (when not empty) the message adopts it as its own element,
    // shared with the caller, keeping its own "mid". "bytes" only when 0 or more, "filename" only
    // when not empty; "keepalive" is "false".
    void set_arg_sessionprogress(double bytes, const ustring& filename, double estimatedbytes,
                                 const ustring& server_name, const datetime& time, bool paused,
                                 const xml_messagep& progress = xml_messagep());
    bool get_arg_sessionprogress(double& bytes, double& estimatedbytes, ustring& filename, ustring& server_name,
                                 datetime& time, bool& paused, xml_messagep& progress) const;
    bool get_arg_sessionprogress(xml_messagep& progress) const;
    bool iskeepalive() const;
    // The outcome of an exit code in the agent's terms: 20 done, 21 cancelled, 22 failed; and the
    // error code: 0, 10000 plus the code's number, or 10007 for a code outside the exit codes.
    static int32_t wrapup_exitcode(uint32_t exitcode);
    static int32_t wrapup_errorcode(uint32_t exitcode);
    // The key is the sending manager's. The summary element becomes the one child. The backup
    // times are written when given (the original one only when not 0).
    void set_res_status_wrapup_summary(const ustring& key, const cidset& cids, const pidtype& pid,
                                       const widtype& wid, const datetime& start, const datetime& finish,
                                       const ustring& errorrealm, uint32_t exitcode, const xml_messagep& summary,
                                       const uint64_t* backuptime = nullptr,
                                       const uint64_t* original_backuptime = nullptr);
    // The one child; an empty handle (and false) when there is none or more than one.
    bool get_res_status_wrapup_summary(xml_messagep& summary) const;
    struct wrapup_fields {
        datetime start, finish;
        ustring errorrealm;
        int32_t exitcode = 0, errorcode = 0, newbytes = 0, numbytes = 0;
        xml_messagep summary;
    };
    // The figures; the element as above. The backup times are read when an output is given.
    void get_res_status_wrapup_summary(wrapup_fields& f, uint64_t* backuptime = nullptr,
                                       uint64_t* original_backuptime = nullptr) const;
    bool get_res_status_wrapup_summary_backuptime(ustring& out) const;
    void set_push_update_pre_restart();
    void get_push_update_pre_restart(bool& out) const;

    // ---- greeting, connection notices, status and settings (ctl_status_msgs.cpp) ----

    struct greeting_fields {
        pidtype pid;
        widtype wid;
        ustring version;
        int32_t processid = 0;
        ustring key;
        int32_t msgver = 0;  // "msgver2" when present, else "msgver"
        int32_t max_message_size = 0;
    };
    struct agent_status_fields {
        cidset cids;
        ustring version;
        ustring host;
        int32_t port = 0;
        int32_t warning_count = 0, error_count = 0, fatal_count = 0;
        datetime last_connect;
        int32_t connect_retries = 0, total_connect_retries = 0;
    };
    // The request offers versions 2 and 3 and messages up to 268435456 bytes.
    void set_arg_greeting(const pidtype& pid, const widtype& wid, const ustring& version, uint32_t processid,
                          const ustring& key);
    void get_arg_greeting(greeting_fields& f) const;
    // "ctlport" only when the port is above 0.
    void set_res_greeting(int32_t chosen, int32_t ctlport);
    void get_res_greeting(int32_t& chosen, int32_t& ctlport) const;
    void set_conn_key(const ustring& key);
    ustring get_conn_key() const;
    void set_timeout_stamp(const datetime& when, uint64_t since);
    void set_disconnect_stamp(const datetime& when, const ustring& conn_key);
    void set_arg_agent_status();
    void set_res_agent_status(const agent_status_fields& f);
    void get_res_agent_status(agent_status_fields& f) const;
    void set_arg_pwx_status();
    void set_res_pwx_status(const ustring& host, int32_t port, const ustring& version, bool adhoc, bool user_snapups);
    void get_res_pwx_status(ustring& host, int32_t& port, ustring& version, bool& adhoc, bool& user_snapups) const;
    void set_arg_hfs_status();
    void set_res_hfs_status(const ustring& host, int32_t port, const ustring& path);
    void get_res_hfs_status(ustring& host, int32_t& port, ustring& path) const;
    void set_arg_get_settings();
    void set_res_get_settings(bool on_battery, bool on_wireless);
    void get_res_get_settings(bool& on_battery, bool& on_wireless) const;
    // which: 0 on battery, 1 over wireless; any other writes no switch.
    void set_arg_change_settings(int32_t which, bool value);
    bool get_arg_change_settings(int32_t& which, bool& value) const;
    bool set_arg_send_max_changed_date(const ustring& date);
    bool get_arg_send_max_changed_date(ustring& date) const;

    // ---- browse and listing (ctl_browse_msgs.cpp) ----

    struct browse_listing {
        pidtype pid;
        ustring path;
        int32_t maxelems = 0;  // the number of items, or -1 when open-ended
        bool incomplete = false;
        int32_t errnum = 0;
        std::vector<xml_messagep> items;
        ustring errtext;
        uint32_t msgver = 0;
        ustring locale;
        ustring filter_label;
    };
    // "wid" is the browse identifier ("Browse").
    bool is_browse() const;
    void set_arg_browse_contents(const ustring& kind);
    void set_arg_browse_contents(const pidtype& pid, const ustring& path);
    void set_arg_browse_contents(const pidtype& pid, const ustring& path, int32_t msgver);
    void set_arg_browse_contents(const pidtype& pid, const ustring& path, const std::vector<xml_messagep>& items);
    std::vector<xml_messagep> get_arg_browse_contents(ustring& path) const;
    bool get_arg_browse_contents(pidtype& pid, ustring& path, int32_t& timeout) const;
    bool get_arg_browse_contents(pidtype& pid, ustring& path) const;
    bool get_arg_browse_contents_type(ustring& kind) const;
    void set_browse_contents(const browse_listing& listing);
    void set_res_browse_contents(const pidtype& pid, const ustring& path, int32_t maxelems, int32_t filesize,
                                 const xml_messagep& item);
    void set_res_browse_contents_inprogress(const pidtype& pid, const ustring& path, int32_t seconds, const ustring& desc);
    void set_res_browse_contents_catalog(const pidtype& pid, const ustring& path, const xml_messagep& directives);
    void set_res_browse_contents_popup(const pidtype& pid, const ustring& path, const ustring& text);
    // The items are the children actually there (a "header" child apart when header is given);
    // false when "maxelems" is neither -1 nor their number.
    bool get_res_browse_contents(pidtype& pid, ustring& path, int32_t& maxelems, std::vector<xml_messagep>& items,
                                 xml_messagep* header = nullptr) const;
    void set_arg_list_snapup_contents(const ustring& path);
    void set_res_list_snapup_contents(const std::vector<xml_messagep>& items);
    void get_list_snapup_contents(ustring& path, std::vector<xml_messagep>& items) const;
    void set_arg_list_snapups();
    void set_res_list_snapups(const std::vector<xml_messagep>& items);
    void get_res_list_snapups(std::vector<xml_messagep>& items) const;
    void set_arg_query_cache(const std::vector<xml_messagep>& items);
    void get_arg_query_cache(std::vector<xml_messagep>& items) const;

    // ---- federation and remote forward (ctl_federation_msgs.cpp) ----

    struct federate_client_info {
        ustring ip;
        int32_t port = 0;
        cidset cids;
        ustring status;
        ustring token;
    };
    // "browsetimeout" is always 180; the forwarded message's element is the one child.
    bool set_arg_remote_forward(const ctl_messagep& forwarded, const ustring& ip, int32_t port, bool needs_answer);
    bool set_arg_remote_forward(const ctl_messagep& forwarded, const ustring& ip, int32_t port, bool needs_answer,
                                const ustring& client_id);
    // False, outputs untouched, when the message carries no forwarded message.
    bool get_arg_remote_forward(ctl_messagep& forwarded, ustring& ip, int32_t& port, int32_t& timeout) const;
    bool set_res_remote_forward(int32_t errnum, const ctl_messagep& reply);
    bool get_res_remote_forward(int32_t& errnum) const;
    bool set_arg_update_fc_status(int32_t status, const xml_messagep& child);
    bool get_arg_update_fc_status(int32_t& status, xml_messagep& child) const;
    bool set_arg_federate_clients(const ctl_message& source, const std::vector<federate_client_info>& nodes);
    bool set_arg_initiator_agent_ip(const ustring& ip);
    bool get_federate_clients_type(ustring& out) const;
    // One set per "client" child; refused (with the error message) when the numbers differ.
    bool set_res_federate_clients(const std::vector<cidset>& sets);
    // Built from the "client" children actually there; false without one, or when one lacks its
    // address or port.
    bool get_res_federate_clients(ustring& kind, std::vector<federate_client_info>& nodes) const;
    bool set_arg_cid_query(const cidset& cids);
    bool get_arg_cid_query(cidset& cids) const;

    // The well-known identities.
    static const cidset& cid_zero();
    static const pidtype& pid_none();
    static const pidtype& pid_scc();
    static const pidtype& pid_pwx();
    static const pidtype& pid_agent();

private:
    void init_named(const ustring& name, const ustring& mid);
    // The common head of the three special browse answers ("msgver" 5, "maxelems" -1).
    void special_browse_answer(const pidtype& pid, const ustring& path, int incomplete);
};

// Writes one "param" child per pair of a text map to a parent element, in the map's order.
class ctl_message::paramlistiter : public tassoc<ustring, ustring>::iterator {
public:
    explicit paramlistiter(const xml_messagep& parent) : parent_(parent) {}
    void visit(const ustring& key, const ustring& value) override;

private:
    xml_messagep parent_;
};

// True while control-message tracing is on (x14 bit 0x10).
bool ctl_tracing();
// A line on the debug log when control-message tracing is on (xflag[14] 0x10).
void ctl_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
