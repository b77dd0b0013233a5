#include "server/pinpid_xml.h"

#include <strings.h>
#include <sys/stat.h>

#include <iterator>
#include <string_view>

#include "diag/debug.h"
#include "strings/tassoc.h"
#include "strings/wchar_wrappers.h"

namespace {

constexpr const char* elem_names[] = {"none", "error", "plugin-description", "plugin", "end_of_elem_enum"};
constexpr const char* attr_names[] = {
    "none",        "error",         "interface",        "exe",              "usepathexe",
    "scriptexe",   "scriptsubdir",  "varsubdir",        "use-clientlogsdir", "desc",
    "version",     "pid",           "pid-ordinal",      "testmode",         "redirect-stdio",
    "opens-controlport", "opens-pluginport", "useuncpath", "dtlt",           "localonly",
    "pluginname",  "id",            "enabled",          "flags",            "flagfile",
    "browsedir",   "pid-number",    "pidnum",           "processortype",    "osname",
    "osversion",   "appname",       "logbrowse",        "fail-if-nowrapup", "end_of_attr_enum"};
static_assert(std::size(attr_names) == pinpid_xml::attr::end_of_attr_enum + 1);
static_assert(std::size(elem_names) == pinpid_xml::elem::end_of_elem_enum + 1);

// One name -> value table per enumeration, built once on first use and kept for the process.
template <size_t N>
tassoc<ustring, int32_t>& name_table(const char* const (&names)[N]) {
    static tassoc<ustring, int32_t>* table = [&] {
        auto* t = new tassoc<ustring, int32_t>(32, true);
        t->addref();
        for (size_t i = 0; i < N; ++i) t->set(ustring(names[i]), static_cast<int32_t>(i));
        return t;
    }();
    return *table;
}

int32_t lookup(tassoc<ustring, int32_t>& t, const ustring& name) {
    int32_t v = 0;
    return t.lookup(name, v) ? v : 1;
}

bool is_device_name(const ustring& piece) {
    ustring stem = piece;
    int32_t dot = stem.findchar(0, '.');
    if (dot >= 0) stem = ustring(stem.c_str(), dot);
    stem = stem.trim(1, ' ');
    static constexpr const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices)
        if (strcasecmp(stem.c_str(), d) == 0) return true;
    std::string_view v(stem.c_str(), static_cast<size_t>(stem.bytelength()));
    if (v.size() == 4 && (strncasecmp(v.data(), "COM", 3) == 0 || strncasecmp(v.data(), "LPT", 3) == 0))
        return v[3] >= '0' && v[3] <= '9';
    return false;
}

// A subfolder from a work order that stays below the folder it is joined to: relative, no drive or
// device, no ".." step (nor a name Windows would read as one, such as ". ." or "..."), no device
// name.
bool stays_below(const ustring& sub) {
    ustring s = sub.to_backslashes(false);
    if (s.first_char() == '\\' || s.contains_char(':')) return false;
    for (const ustring& piece : s.split('\\')) {
        ustring bare = piece.trim(2, ' ');
        bool only_dots = !bare.empty();
        for (const unsigned char* p = bare.data(); *p; ++p)
            if (*p != '.') only_dots = false;
        if (only_dots && bare.bytelength() >= 2) return false;
        if (is_device_name(piece)) return false;
    }
    return true;
}

bool names_directory(const ustring& windows_path) {
    struct stat st {};
    return ustat(windows_path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ustring pinpid_xml::elem::image(int32_t v) {
    if (v < 0 || v > end_of_elem_enum) {
        QV_ASSERT("pinpid_xml::elem::image() value out of range" == 0);
        return ustring("unassigned");
    }
    return ustring(elem_names[v]);
}

int32_t pinpid_xml::elem::value(const ustring& name) { return lookup(name_table(elem_names), name); }

ustring pinpid_xml::attr::image(int32_t v) {
    if (v < 0 || v > end_of_attr_enum) {
        QV_ASSERT("pinpid_xml::attr::image() value out of range" == 0);
        return ustring("unassigned");
    }
    return ustring(attr_names[v]);
}

int32_t pinpid_xml::attr::value(const ustring& name) { return lookup(name_table(attr_names), name); }

pinpid_xml::pinpid_xml(const xml_messagep& tree) : xml_(tree) { QV_ASSERT(xml_.get() != nullptr); }

pinpid_xml::pinpid_xml(const fileref& file) {
    if (!file.isnull()) xml_ = xml_messagep(new xml_message(file, true));
    QV_ASSERT(xml_.get() != nullptr);
}

pinpid_xml::pinpid_xml(elem::value_t root) : xml_(new xml_message(elem::image(root))) {}

pinpid_xml::pinpid_xml(const ustring& path, const ustring& kind)
    : xml_(xml_message::read_xmlfile(path.to_backslashes(false), kind)) {
    QV_ASSERT(xml_.get() != nullptr);
}

ustring pinpid_xml::flatten(const char* line_end, bool indenting) const {
    return xml_ ? xml_->flatten(line_end, indenting) : ustring();
}

void pinpid_xml::setstr(attr::value_t a, const ustring& v) {
    if (xml_) xml_->set(attr::image(a), v);
}
void pinpid_xml::setint(attr::value_t a, int32_t v) { setstr(a, ustring::format("%d", v)); }
void pinpid_xml::setbool(attr::value_t a, bool v) { setint(a, v ? 1 : 0); }

bool pinpid_xml::hasattr(attr::value_t a) const { return xml_ && xml_->contains(attr::image(a)); }
ustring pinpid_xml::getstr(attr::value_t a) const { return xml_ ? xml_->getattr(attr::image(a)) : ustring(); }
ustring pinpid_xml::getraw(attr::value_t a) const {
    return xml_ ? static_cast<tassoc<ustring, ustring>&>(*xml_).get(attr::image(a)) : ustring();
}
int32_t pinpid_xml::getint(attr::value_t a) const { return getstr(a).to_int(10); }

bool pinpid_xml::getbool(attr::value_t a, bool dflt) const {
    ustring v = getstr(a);
    if (v.empty()) return dflt;
    const char* s = v.c_str();
    if (dflt) return !(strcasecmp(s, "no") == 0 || strcasecmp(s, "false") == 0 || strcmp(s, "0") == 0);
    return strcasecmp(s, "yes") == 0 || strcasecmp(s, "true") == 0 || strcmp(s, "1") == 0;
}

bool pinpid_xml::iselem(elem::value_t kind) const {
    if (!xml_ || !xml_->valid) return false;
    if (kind == elem::none) return true;
    return elem::value(xml_->getname()) == kind;
}

xml_messagep pinpid_xml::source_element() const {
    if (!xml_) return xml_messagep();
    if (elem::value(xml_->getname()) != elem::plugin_description) return xml_;
    for (const xml_messagep& c : xml_->children)
        if (c) return c;
    return xml_messagep();
}

int32_t pinpid_xml::getid() const {
    xml_messagep e = source_element();
    return e ? e->getattr(attr::image(attr::id)).to_int(10) : -1;
}

ustring pinpid_xml::getpluginname() const {
    xml_messagep e = source_element();
    return e ? e->getattr(attr::image(attr::pluginname)) : ustring();
}

ustring pinpid_xml::getvardir(const ustring& base) const {
    ustring chosen = base.to_backslashes(false);
    ustring sub = getstr(attr::varsubdir);
    if (sub.empty()) return chosen;
    if (!stays_below(sub)) {
        debug::warning(debug::current(), "pinpid_xml::getvardir: subfolder '%s' leaves '%s', not used",
                       sub.c_str(), chosen.c_str());
        return chosen;
    }
    ustring joined = chosen.path_concat(sub.to_backslashes(false));
    return names_directory(joined) ? joined : chosen;
}
