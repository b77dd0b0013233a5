#include "srvconn/indexmaps.h"

#include "diag/debug.h"
#include "diag/xflag.h"

namespace {

constexpr uint32_t map_trace_bit = 0x40;  // xflag[30]: traces of the node map's assignment

bool tracing() { return (xflag[30] & map_trace_bit) != 0; }

}  // namespace

indexmap::indexmap(uint32_t matchbits, noderandom& rng)
    : matchbits_(matchbits % 32), matchlen_(1u << matchbits_), hashindextable_(matchlen_, 0), rng_(&rng) {}

ustring indexmap::image() const { return ustring::format("matchbits=%u matchlen=%u", matchbits_, matchlen_); }

int32_t indexmap::lookup(uint32_t hashprefix) const {
    const uint32_t slot = hashprefix & (matchlen_ - 1);
    QV_ASSERT(slot < matchlen_);
    return slot < hashindextable_.size() ? hashindextable_[slot] : 0;
}

void indexmap::dump() const {
    for (size_t i = 0; i < hashindextable_.size(); ++i) {
        debug::trace(debug::current(), "indexmap::hashindextable[%u] = %d", static_cast<uint32_t>(i), hashindextable_[i]);
    }
}

bool indexmap::usable(const kmoconnect::connection& c) { return !c.isclosed(); }

void indexmap::reset_table() { hashindextable_.assign(matchlen_, 0); }

bool indexmap::pickrandom(const kmoconnect::list& conns, uint32_t slot) {
    const uint32_t n = static_cast<uint32_t>(conns.size());
    for (uint32_t attempt = 0; attempt < n; ++attempt) {
        const uint32_t index = rng_->below(n);
        if (usable(conns[index])) {
            hashindextable_[slot] = static_cast<int32_t>(index);
            return true;
        }
    }
    return false;
}

bool indexmap::pickindatacenter(const kmoconnect::list& conns, uint32_t slot, uint16_t datacenter) {
    const uint32_t count = conns.count_in(datacenter);
    if (count == 0) return false;
    const uint32_t k = rng_->below(count);
    uint32_t seen = 0;
    for (size_t i = 0; i < conns.size(); ++i) {
        const kmoconnect::connection& c = conns[i];
        if (!usable(c) || (c.ref().targetnodeid.value() >> 16) != datacenter) continue;
        if (++seen == k + 1) {
            hashindextable_[slot] = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

// ---- datacenter map

dcindexmap::dcindexmap(uint32_t matchbits, int32_t dcbits, const fileref& packed, noderandom& rng)
    : indexmap(matchbits, rng), datacenters_(static_cast<int32_t>(matchlen_), dcbits) {
    datacenters_.load(packed);
}

ustring dcindexmap::image() const {
    return ustring::format("tablesize=%d %s", datacenters_.length(), indexmap::image().c_str());
}

void dcindexmap::setconnections(const kmoconnect::list& conns) {
    reset_table();
    const int32_t n = datacenters_.length();
    for (int32_t i = 0; i < n && static_cast<uint32_t>(i) < matchlen_; ++i) {
        const uint32_t slot = static_cast<uint32_t>(i);
        if (conns.datacenters() >= 2 &&
            pickindatacenter(conns, slot, static_cast<uint16_t>(datacenters_.get(i)))) {
            continue;
        }
        pickrandom(conns, slot);
    }
}

// ---- node map

nodeindexmap::nodeindexmap(uint32_t matchbits, std::vector<nodeentry> nodes, bool portshift, noderandom& rng)
    : indexmap(matchbits, rng), nodes_(std::move(nodes)), portshift_(portshift) {}

ustring nodeindexmap::image() const {
    return ustring::format("nodedatasize=%I64d %s", static_cast<int64_t>(nodes_.size()), indexmap::image().c_str());
}

int32_t nodeindexmap::findconnectionaddr(const kmoconnect::list& conns, const nodeentry& e) const {
    for (size_t i = 0; i < conns.size(); ++i) {
        const kmoconnect::connection& c = conns[i];
        if (tracing()) {
            debug::trace(debug::current(),
                         "nodeindexmap::findconnectionaddr: connlist index %d, conn.ipaddr %s, info.ipaddr %s",
                         static_cast<int32_t>(i), c.ref().targetaddr.to_string(true).c_str(),
                         e.addr.to_string(true).c_str());
        }
        if (usable(c) && c.ref().targetaddr == e.addr) {
            if (tracing()) {
                debug::trace(debug::current(), "nodeindexmap::findconnectionaddr: found match at index %d",
                             static_cast<int32_t>(i));
            }
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void nodeindexmap::setconnections(const kmoconnect::list& conns) {
    reset_table();
    for (nodeentry& e : nodes_) {
        if (portshift_) e.addr = ipaddr(e.addr, static_cast<uint16_t>(e.addr.port() + 2000));
        if (e.node == tnodeid::none()) e.node = conns.nodeidof(e.addr);
        // The server names the slot; one outside the table is skipped, never written.
        if (e.slot >= matchlen_) {
            debug::trace(debug::current(), "nodeindexmap: slot %u of %s is outside the table of %u", e.slot,
                         e.image().c_str(), matchlen_);
            continue;
        }
        const int32_t found = findconnectionaddr(conns, e);
        if (found >= 0) {
            hashindextable_[e.slot] = found;
            continue;
        }
        if (conns.datacenters() >= 2 && e.node != tnodeid::none() &&
            pickindatacenter(conns, e.slot, static_cast<uint16_t>(e.node.value() >> 16))) {
            continue;
        }
        pickrandom(conns, e.slot);
    }
    if (tracing()) {
        debug::trace(debug::current(), "nodeindexmap::setconnections: dump of map");
        dump();
    }
}
