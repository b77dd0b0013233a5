// Requests and events in object form: ctl_message::ctl_request (type "ctl_request") and
// ctl_message::ctl_event (type "ctl_event"), both plain values built by one thread, turned into a
// control message with to_message and read back from one.
#pragma once

#include <cstdint>

#include "ctl/ctl_message.h"

class ctl_message::basic_message {
public:
    basic_message(ctl_message::type t, const ustring& key_);
    virtual ~basic_message() = default;
    // "mess: type='%s', key='%s', originapp='%s', originprocid='%lu'".
    virtual ustring image() const;
    virtual ctl_messagep to_message() const = 0;

    ctl_message::type type;
    ustring key;
    ustring originapp;      // the running application's name, else empty
    int32_t originprocid;   // the process that made the object

protected:
    // Fills the message after set_from_basic; null when the message is not of this type.
    ctl_messagep start_message() const;
    // Steps shared by the readers: type, key (made up in the message when it has none), origin.
    bool read_common(const ctl_messagep& m);
};

class ctl_message::ctl_request : public ctl_message::basic_message {
public:
    enum : int { first_request_id = 0, last_request_id = 1 };

    // Any number is kept; none is valid (the assertion "ctl_request::ctor invalid request type").
    ctl_request(const ustring& key_, int32_t id);
    explicit ctl_request(const ctl_messagep& m);
    // "request: ID=%d (%s) %s" (the request enumeration names no request).
    ustring image() const override;
    ctl_messagep to_message() const override;

    int32_t ID = 0;
};

class ctl_message::ctl_event : public ctl_message::basic_message {
public:
    enum : int { first_event_id = 0, target_completed = 1, last_event_id = 2 };

    ctl_event(const ustring& key_, int32_t id, const ustring& trigger_, const ustring& status_);
    explicit ctl_event(const ctl_messagep& m);
    // "event: ID=%d (%s), trigger='%s' status='%s' %s".
    ustring image() const override;
    ctl_messagep to_message() const override;
    // "target_completed" for 1, else empty.
    static const char* event_name(int32_t id);

    int32_t ID = 0;
    ustring trigger;
    ustring status;
};
