// ctl_table: what one control process knows of its conversations.
//
// It holds the supervisor (ctl_sup), the listener (ctl_listen), every live control connection by
// its key and every manager by its manager key, and answers the one question a child's greeting
// asks of it: which connection state belongs to the manager named in the greeting
// (lookup_manager_statep, which a derived table may replace). It hands the process's own messages
// to the supervisor (post_to_sup), cancels every plug-in (terminate_plugins) and ends the
// supervisor (terminate_sup). A process has one table; it outlives the listener, the connections
// and the managers, and its destructor stops the listener and the supervisor first.
//
// Threads: the connection and manager tables have their own locks (tassoc); the supervisor and
// listener handles are guarded by the table's lock. Any thread may use any operation;
// terminate_sup must not run on the supervisor's own thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_listen.h"
#include "ctl/ctl_manbase.h"
#include "ctl/ctl_sup.h"
#include "flags/pluginid.h"
#include "strings/stringlist.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

// Finds the first manager that serves browse requests of a plug-in: its state's work order is
// the browse identifier, its plug-in is the one asked for, its target client is the one asked
// for (any, when the asked one is empty or "0") and bit 0x2 of its flags is clear.
class ctl_manp_iter : public tassoc<ustring, ctl_manp>::iterator {
public:
    ctl_manp_iter(const pidtype& pid, const cidset& cids) : pid_(pid), cids_(cids) {}
    void visit(const ustring& key, const ctl_manp& manager) override;
    // Whether one manager matches (the visit's test).
    bool matches(const ctl_manp& manager) const;
    const ctl_manp& found() const { return found_; }

private:
    pidtype pid_;
    cidset cids_;
    ctl_manp found_;
};

class ctl_table {
public:
    ctl_table();
    // Stops the listener, ends the supervisor (terminate_sup), then drops the managers, the
    // connections, the listener and the supervisor.
    virtual ~ctl_table();
    ctl_table(const ctl_table&) = delete;
    ctl_table& operator=(const ctl_table&) = delete;

    // The state of the manager registered under the key; empty when there is none.
    virtual ctl_statep lookup_manager_statep(const ustring& key);

    // A supervisor already set is replaced with the warning 6691.
    void set_sup(const ctl_supp& sup);
    ctl_supp get_sup();

    // A listener already set is replaced with the warning 6692.
    void set_listen(const ctl_listenp& listen);
    ctl_listenp get_listen();
    // Waits at most ms for the listener to be ready: its port while it listens; -1 without a
    // listener, when the wait ends first, or when the listener does not listen (never 0).
    int listen_port(uint32_t ms);

    // Live connections by key (ctl_connection::getkey); remove answers the removed handle (empty
    // when the key is absent).
    void enter_connection(const ustring& key, const ctl_connectionp& conn);
    ctl_connectionp lookup_connection(const ustring& key);
    ctl_connectionp remove_connection(const ustring& key);

    // Managers by manager key: entering under an existing key replaces the entry; remove answers
    // the removed handle (empty when the key is absent).
    void enter_manager(const ustring& key, const ctl_manp& manager);
    ctl_manp lookup_manager(const ustring& key);
    ctl_manp remove_manager(const ustring& key);
    // The keys of all managers, appended to out; returns out.
    stringlist& manager_keys(stringlist& out);
    // The first manager that ctl_manp_iter matches; empty when none does.
    ctl_manp find_manager(const pidtype& pid, const cidset& cids);

    // The supervisor's queues; empty without a supervisor.
    ctl_queuep get_sup_recvq();
    ctl_queuep get_sup_sendq();
    // The pair for the supervisor's thread (its enq_recv) / onto its send queue; null_ret (0)
    // without a supervisor.
    int post_to_sup(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    int post_to_sup_sendq(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());

    // A cancel to every plug-in manager through the supervisor; false without one.
    bool terminate_plugins();
    // The supervisor's terminate (its state shut down, its thread waited for); nothing without
    // one.
    void terminate_sup();

private:
    std::mutex lock_;  // sup_, listen_
    ctl_supp sup_;
    ctl_listenp listen_;
    tassoc<ustring, ctl_connectionp> connections_{32};
    tassoc<ustring, ctl_manp> managers_{32};
};
