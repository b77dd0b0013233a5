#include "strings/assoc_tables.h"

#include <string_view>

#include "files/filemem.h"
#include "files/fileref.h"
#include "strings/tassoc_walk.h"

terrormap::~terrormap() = default;
errorcountmaptype::~errorcountmaptype() = default;
dumpdirtable::~dumpdirtable() = default;
seentab::~seentab() = default;
associd::~associd() = default;

void associd::remember(int32_t id) {
    if (!ids.contains(id)) ids.set(id, resolve(id));
}

void associd::enter(int32_t id, const ustring& name) {
    if (!ids.contains(id)) ids.set(id, name);
}

ustring associd::getname(int32_t id) { return ids.get(id); }

void associd::clear() {
    debug::log(debug::current(), "associd::clear: clearing all entries");
    ids.clear();
}

fileref associd::to_file() {
    debug::log(debug::current(), "associd::to_file: creating fileref for %d elements",
               static_cast<int>(ids.count.load()));
    fileref list;
    list.attach(new filelist(0));
    dumpcallback<fileref> cb(list);
    ids.foreach(cb);
    return cb.file;
}

bool associd::from_file(const fileref& file) {
    debug::log(debug::current(), "associd::from_file: loading from fileref");
    ustring text(file);
    std::string_view all(text.c_str(), static_cast<size_t>(text.text_length()));
    while (!all.empty()) {
        size_t eol = all.find('\n');
        std::string_view line = all.substr(0, eol);
        all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
        if (line.empty()) continue;  // a run of line feeds counts as one
        size_t colon = line.find(':');
        std::string_view first = line.substr(0, colon);
        std::string_view name;
        if (colon != std::string_view::npos) {
            name = line.substr(colon + 1);
            name = name.substr(0, name.find(':'));
        }
        int32_t id = first.empty() ? 0 : ustring(std::string(first)).to_int(10);
        if (!ids.contains(id))
            ids.set(id, name.empty() ? ustring() : ustring(name.data(), static_cast<int>(name.size())));
    }
    debug::log(debug::current(), "associd::from_file: loaded %d elements", static_cast<int>(ids.count.load()));
    return true;
}

namespace {

// The resolution of both account kinds: not available from this host.
ustring unresolved(const associd& table) {
    if (table.flag != 0) QV_ASSERT(false);
    return ustring();
}

}  // namespace

ustring userid::resolve(int32_t) { return unresolved(*this); }
ustring groupid::resolve(int32_t) { return unresolved(*this); }

// Function-local statics give the one-time, locked creation and the lock-free reads after it.
userid* userid::shared() {
    static userid* const one = new userid();
    return one;
}

groupid* groupid::shared() {
    static groupid* const one = new groupid();
    return one;
}
