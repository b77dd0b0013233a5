#include "util/backuptype.h"

namespace {

struct typename_row {
    const char* keyword;
    const char* display;
};

constexpr typename_row type_names[backuptype::count] = {
    {"unknown", "Unknown"},
    {"incremental", "Incremental"},
    {"differential", "Differential"},
    {"generic", "Generic"},
    {"level0_full", "Full"},
    {"incremental_full", "Incremental+Full"},
    {"differential_full", "Differential+Full"},
    {"synthetic_full", "Full"},
    {"metadata", "Metadata"},
};

}  // namespace

backuptype::backuptype(uint32_t number) {
    uint32_t v = number & 0xFFu;
    if (v < static_cast<uint32_t>(count))
        type_ = static_cast<int32_t>(v);
    else
        error_ = ustring::format("Invalid backup type: %u", v);
}

void backuptype::parse(const ustring& text) {
    for (int32_t i = 0; i < count; ++i) {
        if (text.equal_nocase(ustring(type_names[i].keyword))) {
            type_ = i;
            error_.clear();
            return;
        }
    }
    type_ = unknown;
    error_ = ustring::format("Invalid backup type: %s", text.c_str());
}

ustring backuptype::name(int32_t type) {
    if (type >= 0 && type < count) return ustring(type_names[type].keyword);
    return ustring::format("undefined(%u)", static_cast<uint32_t>(type));
}

ustring backuptype::display_name(int32_t type) {
    if (type >= 0 && type < count) return ustring(type_names[type].display);
    return ustring("Unknown");
}
