// ctl_callhome: the plug-in's connection to the agent that started it.
//
// The agent listens on a local control port (--ctlcallport) and expects the plug-in to call back.
// The thread opens a client control connection to it, greets it with the --ctlinterface text and
// keeps the connection until it ends. The connection's state shares the supervisor's queues, so
// whatever the supervisor posts goes to the agent and the agent's messages reach the supervisor.
// send/sendrecv let any thread talk to the agent directly.
//
// A failed handshake or a lost connection ends the plug-in: termination starts with
// EXIT_CONNECT and the supervisor's queues are terminated, so no supervisor waits for an agent
// that is gone. (With reconnect on, the thread calls again after 60 s of the process clock
// instead; the image plug-in never asks for that.)
//
// Threads: the body on its own thread; send, sendrecv and terminate from any thread. The thread
// starts in the constructor; the destructor terminates and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "diag/threadbase.h"
#include "diag/ulock.h"
#include "net/ipaddr.h"
#include "strings/ustring.h"

class ctl_table;

class ctl_callhome : public threadbase {
public:
    QV_TAGGED_NEW("ctl_callhome")

    // Wait between two calls when reconnecting, and one wait of sendrecv.
    static constexpr uint32_t reconnect_wait_ms = 60000;
    static constexpr int32_t reply_slice_secs = 5;

    // Starts the thread. The state's queues are the supervisor's.
    ctl_callhome(ctl_table* table, const ctl_statep& state, const ipaddr& agent, const ustring& interface_text);
    ctl_callhome(ctl_table* table, const ctl_statep& state, const ipaddr& agent, const ustring& interface_text,
                 const ustring& encryption, bool reconnect);
    ~ctl_callhome() override;

    void body() override;

    // Puts the message on the connection's send queue: a queue result (enqueued_ret 3; 5 once
    // terminated; 0 for an empty message).
    int send(const ctl_messagep& message, const ctl_queuep& reply);
    // Sends and, when the message asks for an acknowledgement, waits for the answer in slices of
    // 5 s up to `seconds` (below 1: no limit). dequeued_ret with the reply; timeout_ret; 0 when
    // nothing was waited for.
    int sendrecv(const ctl_messagep& message, ctl_messagep& reply, int32_t seconds);
    void terminate();

    // Whether the handshake with the agent succeeded (the last attempt's).
    bool connected() const { return connected_.load(); }

private:
    bool stopped() const { return stopped_.load(); }

    ctl_table* table_;
    ipaddr agent_;
    ustring encryption_;
    ustring interface_;
    bool reconnect_;
    ctl_statep state_;
    std::mutex conn_lock_;  // connection_ against terminate from another thread
    ctl_connectionp connection_;
    uevent stop_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> connected_{false};
};
