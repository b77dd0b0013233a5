#include "ctl/workorder.h"

#include <cstdarg>

#include "ctl/ctl_mask.h"
#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/client_config_flags.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "server/secureticket.h"
#include "util/exitcodes.h"

namespace {

using attr = ctl_message::attr;

constexpr const char* section_names[] = {
    "none",      "directives",       "catalog",    "browse-from-catalog", "free-form",
    "cmd",       "agent_directives", "targetlist", "proxyDirectives",     "halvorn",
    "excludelist", "includelist",    "storage-plugin", "end_of_enum",
};


// The one section-name table: name to type, letter case ignored, built on first use.
tassoc<ustring, int32_t>& name_table() {
    static tassoc<ustring, int32_t>* t = [] {
        auto* table = new tassoc<ustring, int32_t>(32, true);
        for (int32_t i = workorder::none; i <= workorder::end_of_enum; ++i)
            table->set(ustring(workorder::section_type_image(i)), i);
        return table;
    }();
    return *t;
}

struct deprecated_name {
    const char* old_name;
    workorder::section_type replacement;
};
constexpr deprecated_name deprecated[] = {
    {"excludes", workorder::excludelist}, {"includes", workorder::includelist}, {"targets", workorder::targetlist}};

const deprecated_name* deprecated_of(const ustring& name) {
    for (const deprecated_name& d : deprecated)
        if (name.equal_nocase(ustring(d.old_name))) return &d;
    return nullptr;
}

constexpr const char* k_flag = "flag";
constexpr const char* k_name = "name";
constexpr const char* k_value = "value";
constexpr const char* k_type = "type";
constexpr const char* k_pidnum = "pidnum";
constexpr const char* k_path = "path";
constexpr const char* k_view = "view";
constexpr const char* k_saveas = "saveas";
constexpr const char* k_password = "password";

bool hex_decoding() { return (xflag[15] & 0x800u) == 0; }

}  // namespace

const char* workorder::section_type_image(int32_t t) {
    if (t < none || t > end_of_enum) {
        ctl_trace("workorder::section_type_image() value %d out of range", t);
        return "unassigned";
    }
    return section_names[t];
}

workorder::section_type workorder::section_type_of(const ustring& name) {
    int32_t t = none;
    return name_table().lookup(name, t) ? static_cast<section_type>(t) : none;
}

const std::vector<workorder::section_type>& workorder::flag_sections() {
    static const std::vector<section_type>* list = new std::vector<section_type>{
        directives, proxyDirectives, browse_from_catalog, catalog, free_form, cmd, agent_directives};
    return *list;
}

workorder::workorder(const ctl_messagep& m) : message(m) { failed = !read_sections(); }

workorder::workorder(ctl_message::type t, const pidtype& pid, const widtype& wid) : message(new ctl_message(t)) {
    message->set_pid(pid);
    message->set_wid(wid);
    message->getkey();
}

bool workorder::read_sections() {
    if (!message || !message->element) {
        ctl_trace("workorder::read_sections unable to read sections");
        return false;
    }
    xml_message* e = message->element.get();
    // A section in the new form wins over the same section in the older form.
    for (const deprecated_name& d : deprecated) {
        const ustring old_name(d.old_name);
        if (!e->find_child(old_name) || !e->find_child(ustring(section_type_image(d.replacement)))) continue;
        for (auto it = e->children.begin(); it != e->children.end(); ++it)
            if (*it && (*it)->getname().equal_nocase(old_name)) {
                e->children.erase(it);
                break;
            }
    }
    for (const xml_messagep& child : e->children) {
        if (!child) continue;
        const xml_messagep converted = convert_deprecated_xml(child);
        if (!converted) continue;
        const section_type t = section_type_of(converted->getname());
        if (valid_section(t))
            sections[t] = converted;
        else
            user_message(output::WARNING, "<6788>Found unknown section '%s' in workorder, ignoring",
                         converted->getname().c_str());
    }
    return true;
}

xml_messagep workorder::convert_deprecated_xml(const xml_messagep& element) {
    if (!element || !element->valid) {
        ctl_trace("workorder::convert_deprecated_xml null or invalid section encountered");
        return xml_messagep();
    }
    const deprecated_name* d = deprecated_of(element->getname());
    if (d == nullptr) return element;
    const ustring new_name(section_type_image(d->replacement));
    ctl_trace("workorder::convert_deprecated_xml %s=>%s", element->getname().c_str(), new_name.c_str());
    if (d->replacement == targetlist && element->find_child(k_view)) {
        xml_messagep converted(new xml_message(new_name));
        element->copy_into(converted, true);
        return converted;
    }
    stringlist lines;
    if (!convert_value(element, lines, ustring("convert_deprecated_xml:") + element->getname())) {
        debug::error(debug::current(), "Failed to convert deprecated workorder section \"%s\" to newer format",
                     element->getname().c_str());
        return xml_messagep();
    }
    xml_messagep converted(new xml_message(new_name));
    for (int32_t i = 0; i < lines.size(); ++i) {
        xml_messagep entry(new xml_message(k_path));
        entry->set(k_name, lines[static_cast<unsigned>(i)]);
        converted->children.push_back(entry);
    }
    return converted;
}

bool workorder::convert_value(const xml_messagep& element, stringlist& lines, const ustring& label) {
    if (!element) {
        ctl_trace("workorder::convert_value null message in workorder::convert_value '%s'", label.c_str());
        return false;
    }
    ctl_trace("workorder::convert_value '%s'", label.c_str());
    const ustring text = unentify_text(element->value);
    const stringlist pieces = text.split('\n');
    for (int32_t i = 0; i < pieces.size(); ++i) {
        ustring line = pieces[static_cast<unsigned>(i)];
        if (line.bytelength() > 0 && line.last_char() == '\r') line = ustring(line.c_str(), line.bytelength() - 1);
        if (line.trim(2, ' ').empty()) continue;
        lines.append(hex_decoding() ? xml_message::decode_hexvalue(line) : line);
    }
    return true;
}

xml_messagep workorder::get_section(int32_t t) const {
    if (!valid_section(t)) {
        ctl_trace("workorder::get_section(%d) Unknown section type specified", t);
        return xml_messagep();
    }
    return sections[t];
}

bool workorder::set_section(int32_t t, const xml_messagep& element) {
    if (!valid_section(t)) {
        ctl_trace("workorder::set_section(%d) Unknown section type specified", t);
        return false;
    }
    if (!element) return false;
    const ustring name = element->getname();
    if (section_type_of(name) != t && name != ustring(section_type_image(t))) {
        ctl_trace("workorder::set_section(%d) secttype != %s", t, name.c_str());
        return false;
    }
    const bool existed = static_cast<bool>(sections[t]);
    if (existed) ctl_trace("workorder::set_section(%d) Section '%s' already existed", t, section_type_image(t));
    sections[t] = convert_deprecated_xml(element);
    return existed;
}

bool workorder::set_empty_section(int32_t t) {
    if (!valid_section(t)) return false;
    return set_section(t, xml_messagep(new xml_message(ustring(section_type_image(t)))));
}

bool workorder::set_targets_from_view(const xml_messagep& view) {
    xml_messagep list(new xml_message(ustring(section_type_image(targetlist))));
    if (view) list->children.push_back(view);
    return set_section(targetlist, list);
}

xml_messagep workorder::copy_halvorn() const {
    return sections[halvorn] ? sections[halvorn]->clone(true) : xml_messagep();
}

bool workorder::set_halvorn(const xml_messagep& element) { return set_section(halvorn, element); }

bool workorder::addflag(int32_t section, const ustring& name, const ustring& value, int32_t pidnum,
                        const ustring& type_name) {
    if (!valid_section(section)) {
        ctl_trace("workorder::addflag(%d) Unknown section type specified", section);
        return false;
    }
    if (!sections[section]) sections[section] = new xml_message(ustring(section_type_image(section)));
    xml_messagep flag(new xml_message(k_flag));
    flag->set(k_name, name);
    flag->set(k_value, value);
    flag->set(k_type, type_name.empty() ? ustring("string") : type_name);
    if (pidnum >= 1) flag->setint(k_pidnum, pidnum);
    sections[section]->children.push_back(flag);
    return true;
}

bool workorder::removeflag(const ustring& name) {
    if (name.empty()) {
        ctl_trace("workorder::removeflag empty flagname given");
        return false;
    }
    bool removed = false;
    for (section_type t : flag_sections()) {
        if (!sections[t]) continue;
        auto& kids = sections[t]->children;
        for (auto it = kids.begin(); it != kids.end();) {
            if (*it && (*it)->getattr(k_name) == name) {
                it = kids.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

ustring workorder::getflag(const ustring& name) const {
    ctl_trace("workorder::getflag from section %s", "directives");
    ustring value;
    if (!sections[directives]) return value;
    for (const xml_messagep& child : sections[directives]->children) {
        if (!child || child->getattr(k_name) != name) continue;
        value = child->getattr(k_value);
        // The trace shows what a log may show: a secret flag's value is masked.
        const ustring shown = child->getattr(k_type).equal_nocase(k_password)
                                  ? ustring(ctl_mask::password_mask)
                                  : ctl_mask::masked_flag_value(name, value);
        ctl_trace("workorder::getflag found --%s=%s", name.c_str(), shown.c_str());
    }
    return value;
}

bool workorder::parsexmlflags(const xml_messagep& section, int32_t pidnum, const ustring& label,
                              client_config_flags& flags) {
    if (!section) {
        ctl_trace("workorder::parsexmlflags null message for '%s'", label.c_str());
        return false;
    }
    ctl_trace("workorder::parsexmlflags '%s'", label.c_str());
    const xml_messagep masked = section->clone(true);
    ctl_mask::mask_in_place(masked.get(), ctl_mask::flag_table());
    return client_config_flags::parsexmlflags(&flags, section->children, pidnum,
                                              masked->flatten("", false));
}

int32_t workorder::parse(int32_t pidnum, client_config_flags& flags) {
    if (failed) {
        ctl_trace("workorder::parse unable to parse workorder");
        return static_cast<int32_t>(EXIT_MISC);
    }
    auto ignored = [&flags](section_type t) {
        const ustring name(section_type_image(t));
        for (int32_t i = 0; i < flags.ignore_workorder_section.size(); ++i)
            if (flags.ignore_workorder_section[static_cast<unsigned>(i)].equal_nocase(name)) {
                user_message(output::INFO, "<7263>Ignoring section '%s' in workorder", name.c_str());
                return true;
            }
        return false;
    };
    auto apply = [&](section_type t, const char* label, const char* failure, bool quiet_errors) {
        if (ignored(t)) return;
        const bool keep = flags.exit_on_error;
        if (quiet_errors) flags.exit_on_error = false;
        const bool ok = parsexmlflags(sections[t], pidnum, ustring(label), flags);
        flags.exit_on_error = keep;
        if (!ok) ctl_trace("%s", failure);
    };
    apply(directives, "workorder directives", "workorder::parse(): Unable to parse <directives>", false);
    const int32_t kind = pidnum % 1000;
    if (kind == 16 || kind == 19 || kind == 39 || kind == 35 || kind == 42)
        apply(proxyDirectives, "workorder proxydirectives", "workorder::parse(): Unable to parse <proxyDirectives>", false);
    if ((xflag[20] & 0x40000u) != 0)
        apply(browse_from_catalog, "workorder browse catalog", "workorder::parse(): Unable to parse <browse-from-catalog>",
              true);
    apply(catalog, "workorder catalog", "workorder::parse(): Unable to parse <catalog>", true);
    apply(free_form, "workorder free-form", "workorder::parse(): Unable to parse <free-form>", false);
    if (!ignored(cmd) && sections[cmd]) {
        ustring text = unentify_text(sections[cmd]->value);
        while (text.bytelength() > 0 && text.last_char() == '\n') text = ustring(text.c_str(), text.bytelength() - 1);
        ctl_trace("workorder::parse cmd '%s'", ctl_mask::masked_flag_string(text).c_str());
        flags.parse_string(text, ' ');
    }
    if (!ignored(agent_directives) && sections[agent_directives])
        parsexmlflags(sections[agent_directives], pidnum, ustring("workorder agent directives"), flags);
    if (message && message->hasattr(attr::sessionid))
        flags.sessionid = message->getuint64attr(attr::sessionid, 0);
    return 0;
}

int32_t workorder::parse(int32_t pidnum, stringlist& targets, stringlist& excludes, stringlist& includes,
                         client_config_flags& flags, tassoc<ustring, ustring>* saveas) {
    struct {
        section_type t;
        stringlist* out;
        tassoc<ustring, ustring>* map;
    } lists[] = {{targetlist, &targets, saveas}, {excludelist, &excludes, nullptr}, {includelist, &includes, nullptr}};
    for (const auto& l : lists) {
        const ustring name(section_type_image(l.t));
        bool skip = false;
        for (int32_t i = 0; i < flags.ignore_workorder_section.size(); ++i)
            skip = skip || flags.ignore_workorder_section[static_cast<unsigned>(i)].equal_nocase(name);
        if (skip) {
            user_message(output::INFO, "<7263>Ignoring section '%s' in workorder", name.c_str());
            continue;
        }
        if (sections[l.t]) get_list(l.t, *l.out, l.map);
    }
    return parse(pidnum, flags);
}

std::vector<xml_messagep> workorder::list_entries(int32_t t) const {
    std::vector<xml_messagep> out;
    if (!valid_section(t) || !sections[t]) return out;
    for (const xml_messagep& c : sections[t]->children)
        if (c) out.push_back(c);
    return out;
}

bool workorder::get_list(int32_t t, stringlist& list, tassoc<ustring, ustring>* saveas) const {
    if (!valid_section(t) || !sections[t]) return false;
    if (t == targetlist && sections[t]->find_child(k_view)) {
        ctl_trace("workorder::get_list requested targetlist but workorder contains snapview!");
        return false;
    }
    for (const xml_messagep& child : sections[t]->children) {
        if (!child) continue;
        ustring name = child->getattr(k_name);
        if (hex_decoding()) name = xml_message::decode_hexvalue(name);
        if (saveas != nullptr && child->contains(k_saveas)) {
            ustring as = child->getattr(k_saveas);
            if (hex_decoding()) as = xml_message::decode_hexvalue(as);
            saveas->set(name, as);
        }
        list.append(name);
    }
    return true;
}

int32_t workorder::check(ustring& errtext) const {
    ctl_trace("workorder::check begin");
    errtext = "Success";
    int32_t errnum = 0;
    if (!message || !message->element || !message->element->valid) {
        user_message(output::ERROR, "<5229>Unable to parse workorder.");
        errtext = "Unable to parse workorder";
        errnum = 1;
    }
    if (message && message->element) {
        const cidset cids = message->get_cids();
        const widtype wid = message->getwid();
        const pidtype pid = message->get_pid();
        const bool pid_present = message->hasattr(attr::pid) || message->hasattr(attr::pidnum);
        if (cids.cid().empty() || cids.cid().equal_nocase(ustring("0"))) {
            user_message(output::ERROR, "<5462>Error in workorder message - missing CID.");
            errtext = "Missing/Invalid CID";
            errnum = 6207;
        } else if (wid.id().empty() || wid == widtype::zero()) {
            user_message(output::ERROR, "<5202>Error in workorder message - missing WID.");
            errtext = "Missing/Invalid WID";
            errnum = 3;
        } else if (pid_present && pid.pid() == ustring(" NODATA ")) {
            user_message(output::ERROR, "<5785>Workorder %s message - invalid PID '%s'.", wid.image(true).c_str(),
                         pid.name().c_str());
            user_message(output::WARNING,
                         "<5786>Please check that this client has a plugin installed to handle the workorder dataset.");
            errtext = "Invalid PID";
            errnum = 4;
        } else if (!pid_present) {
            user_message(output::ERROR, "<5463>Error in workorder %s message - missing PID.", pid.name().c_str());
            errtext = "Missing PID";
            errnum = 4;
        }
    }
    ctl_trace("workorder::check returns errnum:%d errdesc:%s", errnum, errtext.c_str());
    return errnum;
}

namespace {
ustring ticket_of(const ctl_messagep& m) { return m ? m->getattr(attr::ticket) : ustring(); }
bool xml_form(const ustring& ticket) {
    const int32_t at = ticket.find(ustring("secure_st_connection"));
    return at == 1;
}
}  // namespace

uint32_t workorder::get_session_ticket_version() const {
    const ustring ticket = ticket_of(message);
    if (ticket.empty()) return 0xFFFFFFFFu;
    if (!xml_form(ticket)) return 1;
    const securesessionticket st(ticket);
    if (st.wellformed()) return st.version();
    ctl_trace("workorder::get_session_ticket_version invalid XML session ticket");
    return 0xFFFFFFFFu;
}

ustring workorder::get_sessionticket_attr(ctl_message::attr a) const {
    const ustring ticket = ticket_of(message);
    if (ticket.empty()) return ustring();
    if (xml_form(ticket)) {
        if (a != attr::id) {
            ctl_trace("workorder::get_sessionticket_attr unable to find '%s' in the secure session ticket",
                  ctl_message::attr::image(a));
            return ustring();
        }
        const securesessionticket st(ticket);
        if (!st.wellformed()) {
            ctl_trace("workorder::get_sessionticket_attr invalid XML session ticket");
            return ustring();
        }
        return ustring::from_uint64(st.sessionid());
    }
    xml_messagep parsed(new xml_message(ticket, true, false, false));
    if (!parsed->valid) return ustring();
    const ustring name(ctl_message::attr::image(a));
    return parsed->contains(name) ? parsed->getattr(name) : ustring();
}

void workorder::remove_password_flags(const std::vector<section_type>* list, std::vector<xml_messagep>* removed) {
    const std::vector<section_type>& which = list != nullptr ? *list : flag_sections();
    for (section_type t : which) {
        if (!valid_section(t) || !sections[t]) continue;
        auto& kids = sections[t]->children;
        for (auto it = kids.begin(); it != kids.end();) {
            // Any letter case, as masking reads it: "PASSWORD" is a password too.
            if (*it && (*it)->getattr(k_type).equal_nocase(k_password)) {
                if (removed != nullptr) removed->push_back(*it);
                it = kids.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (message) message->set_text(attr::ticket, ustring());
}

ctl_messagep workorder::merge_into_message(ctl_messagep m) const {
    if (!m || !m->element) {
        if (!message || !message->element) return m;
        m = ctl_messagep(new ctl_message(message->gettype()));
    }
    if (message && message->element) xml_message::merge_attributes(m->element.get(), message->element.get());
    for (int32_t t = 1; t < section_count; ++t) {
        if (!sections[t]) continue;
        const ustring name = sections[t]->getname();
        auto& kids = m->element->children;
        for (auto it = kids.begin(); it != kids.end();)
            it = *it && (*it)->getname().equal_nocase(name) ? kids.erase(it) : it + 1;
        kids.push_back(sections[t]->clone(true));
    }
    return m;
}
