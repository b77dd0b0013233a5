// Small types of the backup engine kept with the server protocol: an entry of the server-side
// backup list (bid_element and its handle), the 30-day recency test, and the set of pending hash
// codes of a save-stream listing (hashcode_set).
//
// is_recent's reference time is taken once per process (the first test) and kept; it and a
// hashcode_set are used from the engine's one event thread and take no lock of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/graphable.h"
#include "server/xml_message.h"
#include "strings/tassoc.h"
#include "strings/tassoc_instances.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

class bid_element : public countptr {
public:
    QV_TAGGED_NEW("bid_element")
    bid_element(ustring bid, ustring partition, ustring bytecount, ustring networkbytes)
        : bid(std::move(bid)), partition(std::move(partition)), bytecount(std::move(bytecount)), networkbytes(std::move(networkbytes)) {}
    ustring bid;
    ustring partition;
    ustring bytecount;
    ustring networkbytes;
    xml_messagep xml;
};

class bid_elementp : public refcounter<bid_element> {
public:
    bid_elementp() = default;
    bid_elementp(bid_element* p) : refcounter<bid_element>(p) {}  // NOLINT: as the other handles
};

// Replaces the process-wide unknown-offset value (util/unknownoffset.h, -1 at start) and returns
// the stored value; every later reader sees the new one.
int64_t& set_unknown_offset(int64_t value);

// True for 0, and when the process's reference time minus t (signed 32-bit) is below 30 days.
bool is_recent(int32_t t);
// Test seam: the reference is taken again by the next test.
void reset_recent_reference();

class hashcode_set : public countptr {
public:
    QV_TAGGED_NEW("hashcode_set")
    hashcode_set();
    // Keeps h unless it is the zero code, the all-ones code or the SHA-1 of empty data.
    void add(const hashcode& h);
    void remove(const hashcode& h);
    // Every kept code into out (emptied first), and the set emptied; true when out is not empty.
    bool take_all(std::vector<hashcode>& out);

private:
    tassoc<ustring, int> keys_;
};
