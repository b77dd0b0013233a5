// The sending and receiving threads of a ctl_connection (ctl_connection.h). The connection owns
// both objects; each points back at it.
#pragma once

#include <cstdint>

#include "ctl/ctl_connection.h"
#include "diag/threadbase.h"

class ctl_connection::ctl_connection_send : public threadbase {
public:
    explicit ctl_connection_send(ctl_connection& conn);
    // Runs the loop once more (it returns at once on a closed socket), closes a socket still open.
    ~ctl_connection_send() override;
    void body() override;
    // The sending loop; false only when the socket was unusable on entry.
    bool do_loop();
    ctl_signal started;

private:
    ctl_connection& conn_;
};

class ctl_connection::ctl_connection_recv : public threadbase {
public:
    explicit ctl_connection_recv(ctl_connection& conn);
    ~ctl_connection_recv() override;
    void body() override;
    // One frame, and the back-off after more than ten empty receives in a row.
    void recv_one(ctl_messagep& out, const tcpsockp& s, int32_t secs);
    uint32_t empty_receives() const { return empty_; }
    ctl_signal started;

private:
    void loop();
    ctl_connection& conn_;
    uint32_t empty_ = 0;
};
