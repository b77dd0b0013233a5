// Test helper: a small counted message with the fields the message queue reads, described to it
// through msgqueue_message, so queue tests and benchmarks run without the server message.
#pragma once

#include "diag/graphable.h"
#include "strings/queue.h"
#include "strings/ustring.h"

struct testmsg : countptr {
    QV_TAGGED_NEW("testmsg")
    int32_t order = 0;
    unsigned priority = 0;  // the raw 2-bit field
    uint32_t size = 0;
    int command = 0;
    uint32_t flags = 0;
    uint8_t kind = 0;
    uint32_t seq = 0;
    int producer = -1;
    int index = -1;
};
using testmsgp = refcounter<testmsg>;

inline testmsgp make_testmsg(int producer, int index, unsigned prio = 0, int32_t order = 0) {
    testmsgp m = new testmsg;
    m->producer = producer;
    m->index = index;
    m->priority = prio;
    m->order = order;
    return m;
}

template <>
struct msgqueue_message<testmsgp> {
    static constexpr uint32_t max = 1000;
    static void ensure_body(testmsgp& h) {
        if (!h) h = new testmsg;
    }
    static uint32_t data_size(const testmsgp& h) { return h->size; }
    static bool size_acceptable(uint32_t n) { return n <= max; }
    static uint32_t max_data_size() { return max; }
    static bool size_exempt(const testmsgp& h) { return h->command == 346; }
    static int32_t order(const testmsgp& h) { return h->order; }
    static unsigned raw_priority(const testmsgp& h) { return h->priority; }
    static testmsgp empty_error(uint8_t kind, uint32_t seq) {
        testmsgp m = new testmsg;
        m->flags |= 0x100;
        m->kind = kind;
        m->seq = seq;
        return m;
    }
    static ustring text(const testmsgp& h) { return ustring::format("msg %d", h->index); }
};
