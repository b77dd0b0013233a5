#include "server/stripevocab.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

struct kind_entry {
    const char* longname;
    const char* shortname;
    const char* ext;
};

constexpr kind_entry kinds[] = {
    {"none", "NONE", "-"},
    {"hashindexstripe", "INDX", "inx"},
    {"hashatomdatastripe", "DATA", "dat"},
    {"hashcompdatastripe", "COMP", "cdt"},
    {"readwriteindexstripe", "WINX", "rwi"},
    {"readwriteatomdatastripe", "WDAT", "rwd"},
    {"readwritecompdatastripe", "WCMP", "rwc"},
    {"userindexstripe", "UINX", "usi"},
    {"userdatastripe", "UDAT", "usd"},
    {"localparitystripe", "LPAR", "par"},
    {"safeparitystripe", "SPAR", "sps"},
    {"parityparitystripe", "PPAR", "pps"},
    {"managestripe", "MANG", "tab"},
    {"deletestripe", "DLST", "dls"},
};

// The order in which names are tried when parsing.
constexpr uint8_t parse_order[] = {1, 2, 3, 7, 8, 4, 5, 6, 9, 10, 11, 12, 13};

}  // namespace

const char* tstripekind::longname() const noexcept { return value <= last ? kinds[value].longname : "unknown"; }
const char* tstripekind::shortname() const noexcept { return value <= last ? kinds[value].shortname : "UNKN"; }
const char* tstripekind::extension() const noexcept { return value <= last ? kinds[value].ext : ""; }

tstripekind tstripekind::parse(const ustring& text) {
    const char* t = text.c_str();
    for (uint8_t k : parse_order)
        if (strcasecmp(t, kinds[k].shortname) == 0 || strcasecmp(t, kinds[k].longname) == 0) return tstripekind(k);
    return tstripekind();
}

tstripekind tstripekind::fromextension(const ustring& filename) {
    std::string s = filename.c_str();
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || s.find('\\', dot) != std::string::npos) return tstripekind();
    std::string ext = s.substr(dot + 1);
    for (uint8_t k = 1; k <= last; ++k)
        if (strcasecmp(ext.c_str(), kinds[k].ext) == 0) return tstripekind(k);
    return tstripekind();
}

tstripekind tstripekind::fromordinal(int ordinal) noexcept {
    return ordinal >= 0 && ordinal <= 12 ? tstripekind(static_cast<uint8_t>(ordinal + 1)) : tstripekind();
}

const char* tstripestate::image(uint8_t v) noexcept {
    static const char* const names[] = {"UNKNOWN", "ONLINE", "OFFLINE", "OFFLINE_MEDIA_ERROR",
                                        "READY",   "MIGRATING", "RESTARTING", "SUSPENDED"};
    return v < 8 ? names[v] : "UNKNOWN";
}

uint8_t tstripestate::parse(const ustring& text) {
    static constexpr struct {
        const char* name;
        uint8_t v;
    } order[] = {{"ONLINE", 1}, {"OFFLINE", 2}, {"OFFLINE_MEDIA_ERROR", 3}, {"SUSPENDED", 7},
                 {"READY", 4},  {"MIGRATING", 5}, {"RESTARTING", 6}};
    for (const auto& e : order)
        if (strcasecmp(text.c_str(), e.name) == 0) return e.v;
    return 0;
}

const char* tsplitstate::image(uint8_t v) noexcept {
    static const char* const names[] = {"NORMAL", "SPLITTING_CHILD", "SPLITTING_PARENT", "PARITYSPLITTING_PARENT"};
    return v < 4 ? names[v] : "UNKNOWN";
}

const char* placemode::image(uint8_t v) noexcept {
    static const char* const names[] = {"ANYWHERE", "NEARINDX", "NEARPARI", "FARPARI1", "FARPPAR1", "FARPARI2", "FARPPAR2"};
    return v <= last ? names[v] : "UNKNOWN";
}

ustring tstripeflags::image(uint8_t v) {
    static constexpr struct {
        uint8_t bit;
        const char* name;
    } names[] = {{stfchunkids, "stfchunkids"}, {stfbigchunks, "stfbigchunks"}, {stfonssd, "stfonssd"},
                 {stfdeletedrecs, "stfdeletedrecs"}};
    std::string out;
    for (const auto& n : names) {
        if ((v & n.bit) == 0) continue;
        if (!out.empty()) out += ',';
        out += n.name;
    }
    return ustring(out.c_str(), static_cast<int>(out.size()));
}
