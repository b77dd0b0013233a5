// agent_message: a message of the management server, an XML element whose name is the message
// kind (or a command) and whose content travels as attributes; a few bodies add children.
//
// The builders only add or overwrite attributes; the readers never fail (an element that did not
// parse reads as no acknowledgement, errno -1 and the empty plug-in id). The transport members
// are those the management-server connection fills. One thread builds and reads a message;
// sharing is by reference count only.
#pragma once

#include <cstdint>

#include "flags/pluginid.h"
#include "flags/subwid.h"
#include "net/ipaddr.h"
#include "net/sock.h"
#include "server/xml_message.h"
#include "strings/datetime.h"

class fileref;

// Message kinds.
enum xam_kind : int32_t {
    XAM_NO_MESSAGE = 0,
    XAM_CLIENT = 1,
    XAM_PLUGIN = 2,
    XAM_WORKORDER = 3,
    XAM_ADHOC = 4,
    XAM_BROWSE = 5,
    XAM_WUB = 6,
    XAM_STATUS = 7,
    XAM_LOGDIR = 8,
    XAM_HELLO = 9,
    XAM_MESSAGE = 10,
    XAM_LAST_VALUE = 11,
};
// The element name of a kind ("wub"); "UNKNOWN" for a value outside the table.
ustring xam_kind_image(int32_t kind);

// Reply codes (sparse).
enum cr_code : uint32_t {
    CR_SUCCESS = 0,
    CR_ERROR = 1,
    CR_ALREADY_REGISTERED = 2,
    CR_CID_NOT_FOUND = 4,
    CR_SAID_NOT_FOUND = 8,
    CR_INCOMPATIBLE_VERSION = 16,
    CR_NO_CONNECTION = 33,
    CR_INVALID_MESSAGE = 34,
    CR_RAW_MESSAGE = 35,
    CR_BINARY_MESSAGE = 36,
    CR_LAST_MESSAGE = 37,
};
// The code's name padded with blanks to 23 characters; "UNKNOWN" for any other value.
ustring cr_image(uint32_t code);

class agent_message : public xml_message {
public:
    QV_TAGGED_NEW("agent_message")

    // Parsed from XML text; no attribute set.
    explicit agent_message(const ustring& text);
    // Parsed from the text of a file; no attribute set.
    explicit agent_message(fileref file);
    // An element named by the command; "msgver" 1.
    explicit agent_message(const char* command);
    // An element without a name; "msgver" 1.
    agent_message();
    // An element named by the kind, with the client identifiers; "msgver" 1.
    agent_message(int32_t kind, const cidset& cids);
    ~agent_message() override;

    // ---- identifiers ----
    void set_cids(const cidset& cids);
    cidset get_cids();
    void set_pid(const pluginid& pid);
    pluginid get_pid();
    void set_wid(const subwid& wid);
    void set_pinpid(const cidset& cids, const pluginid& pid, const subwid& wid);
    void get_pinpid(cidset& cids, pluginid& pid, subwid& wid);

    // ---- replies ----
    bool get_ack();
    int32_t get_errno();

    // ---- bodies ----
    void set_ack();
    void set_remove();
    void set_remove(const pluginid& pid);
    void set_request(const pluginid& pid);
    void set_version(const ustring& type, const pluginid& pid, const ustring& version, const ustring& desc);
    void set_sync_workorders(const ustring& wid);
    void set_workorder_sessionchk(const cidset& cids, const pluginid& pid, const subwid& wid, uint64_t sessionid);
    void set_status_progress(const pluginid& pid, const subwid& wid, const ustring& msg);
    void set_progress(const pluginid& pid, const subwid& wid, uint32_t phase, uint32_t maxphase);
    void set_started(const pluginid& pid, const subwid& wid, uint32_t err, const ustring& errdesc);
    void set_workorder_finished(const subwid& wid, const pluginid& pid, const datetime& start, const datetime& finish,
                                uint32_t errorcode, const ustring& errormessage, const ustring& errorrealm);
    void set_wrapup(const pluginid& pid, const subwid& wid, const datetime& start, const datetime& finish,
                    const ustring& errorrealm, uint32_t exit_code, const ustring& summary);

    // ---- transport ----
    // False for the browse and logdir kinds, which the client speaks first.
    bool listenfirst() const;
    // Writes "recv: TEXT" to the user-message log (class 5) and drops the reference.
    static void log_received(fileref& file);
    // Closes the socket when it is open and releases the handle.
    static void hangup(tcpsockp& socket);

    uint32_t reply_code = 0;
    int32_t connect_timeout = -1;
    ipaddr client_addr;
    xml_messagep reference;
};

class agent_messagep : public refcounter<agent_message> {
public:
    using refcounter<agent_message>::refcounter;
    using refcounter<agent_message>::operator=;
    agent_messagep() noexcept = default;
};
