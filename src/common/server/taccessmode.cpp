#include "server/taccessmode.h"

#include "diag/debug.h"
#include "diag/uexception.h"
#include "strings/stringlist.h"

namespace {

constexpr uint32_t invalid_parameters = 3;  // MSG_ERR_INVALID_PARAMETERS
constexpr uint32_t lastactivity = tactivity::lastactivity;

// Letters of the mask bits, position 0 (bit 8) to position 3 (bit 1).
constexpr char mask_letters[4] = {'m', 'h', 'p', 'u'};

const char* const activity_names[tactivity::lastactivity] = {
    "adminuser", "checkpoint", "conversion", "diskbeat", "garbagecollect", "heartbeat", "hfscheckserver",
    "hfscheckexecute", "nodebeat", "runlevel", "testintegrity", "removehashes", "rebuildstripe", "diskfull",
    "hashrefcheck"};

struct named_mode {
    const char* name;
    taccessmode mode;
};
constexpr named_mode named_modes[] = {{"readonly", taccessmode::readonly()},
                                      {"readmigrate", taccessmode::readmigrate()},
                                      {"sync", taccessmode::sync()},
                                      {"admin", taccessmode::admin()},
                                      {"normal", taccessmode::normal()}};

}  // namespace

ustring taccessmask::image() const {
    char out[5];
    for (int i = 0; i < 4; ++i) out[i] = (value & (8u >> i)) != 0 ? mask_letters[i] : '0';
    out[4] = 0;
    return ustring(out);
}

taccessmask taccessmask::parse(const ustring& text) {
    if (text.bytelength() != 4) throw server_exception(invalid_parameters);
    const ustring low = text.tolower();
    uint16_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = low.c_str()[i];
        if (c == mask_letters[i]) {
            v = static_cast<uint16_t>(v | (8u >> i));
        } else if (c != '0') {
            throw server_exception(invalid_parameters);
        }
    }
    return taccessmask(v);
}

taccessmask taccessmask::forkind(tstripekind kind) {
    switch (kind.value) {
        case tstripekind::hashindexstripe:
        case tstripekind::hashatomdatastripe:
        case tstripekind::hashcompdatastripe:
        case tstripekind::deletestripe:
            return taccessmask(4);
        case tstripekind::readwriteindexstripe:
        case tstripekind::readwriteatomdatastripe:
        case tstripekind::readwritecompdatastripe:
            return taccessmask(2);
        case tstripekind::userindexstripe:
        case tstripekind::userdatastripe:
            return taccessmask(1);
        default:
            QV_ASSERT(kind.issafe());
            QV_ASSERT(false);
            return taccessmask(0);
    }
}

bool taccessmask::denies(tstripekind kind) const {
    if (!kind.issafe()) {
        QV_ASSERT(false);
        return true;
    }
    return (value & forkind(kind).value) == 0;
}

ustring taccessmode::image() const {
    return ustring::format("%s+%s+%s", masks[0].image().c_str(), masks[1].image().c_str(), masks[2].image().c_str());
}

taccessmode taccessmode::parse(const ustring& text) {
    const ustring low = text.tolower();
    for (const named_mode& n : named_modes) {
        if (low == ustring(n.name)) return n.mode;
    }
    // Every "+" ends a piece: leading, doubled and trailing ones give empty pieces, which then
    // fail as masks.
    stringlist parts = text.split_str("+");
    if (parts.size() != 3) throw server_exception(invalid_parameters);
    taccessmode m;
    for (int i = 0; i < 3; ++i) m.masks[i] = taccessmask::parse(parts[i]);
    if ((m.masks[1].value & 8) != 0 || (m.masks[2].value & 8) != 0) throw server_exception(invalid_parameters);
    return m;
}

const char* tactivity::name(uint32_t act) noexcept {
    return act < lastactivity ? activity_names[act] : "UNKNOWN_ACTIVITY";
}

activityaccessmodes::activityaccessmodes() noexcept {
    modes_.fill(taccessmode::normal());
    modes_[tactivity::runlevel] = taccessmode::readonly();
    recompute();
}

void activityaccessmodes::recompute() noexcept {
    taccessmode e = taccessmode::normal();
    for (const taccessmode& m : modes_) e = e & m;
    effective_ = e;
}

taccessmode activityaccessmodes::get(uint32_t act) const {
    QV_ASSERT(act < lastactivity);
    return act < tactivity::lastactivity ? modes_[act] : taccessmode::readonly();
}

taccessmode activityaccessmodes::set(uint32_t act, const taccessmode& mode) {
    QV_ASSERT(act < lastactivity);
    if (act >= tactivity::lastactivity) return taccessmode::readonly();
    const taccessmode old = modes_[act];
    modes_[act] = mode;
    recompute();
    return old;
}

taccessmode activityaccessmodes::effectiveif(uint32_t act, const taccessmode& mode) const {
    QV_ASSERT(act < lastactivity);
    if (act >= tactivity::lastactivity) return taccessmode::readonly();
    taccessmode e = taccessmode::normal();
    for (uint32_t i = 0; i < tactivity::lastactivity; ++i) e = e & (i == act ? mode : modes_[i]);
    return e;
}

bool activityaccessmodes::setbyname(const ustring& name, const ustring& text) {
    for (uint32_t i = 0; i < tactivity::lastactivity; ++i) {
        if (name.equal_nocase(ustring(activity_names[i]))) {
            set(i, taccessmode::parse(text));
            return true;
        }
    }
    return false;
}

ustring activityaccessmodes::activityimage(uint32_t act) const {
    QV_ASSERT(act < lastactivity);
    if (act >= tactivity::lastactivity) return ustring();
    return ustring::format("%s=%s", activity_names[act], modes_[act].image().c_str());
}

ustring activityaccessmodes::image() const {
    ustring out = ustring::format("effective=%s", effective_.image().c_str());
    for (uint32_t i = 0; i < tactivity::lastactivity; ++i) {
        out += " ";
        out += activityimage(i);
    }
    return out;
}
