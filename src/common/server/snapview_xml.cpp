#include "server/snapview_xml.h"

#include <string>

#include "diag/debug.h"

snapview_xml::snapview_xml(const ustring& account, const ustring& server, const ustring& label)
    : element_(new xml_message(ustring("view"))) {
    if (!account.empty()) element_->set("saveacnt", account);
    if (!server.empty()) element_->set("server", server);
    if (!label.empty()) element_->set("savelabel", label);
}

snapview_xml snapview_xml::from_text(const ustring& text) {
    snapview_xml v;
    v.element_ = xml_messagep(new xml_message(text, true, false, false));
    return v;
}

bool snapview_xml::valid() const {
    return element_ && element_->valid && element_->getname().equal_nocase("view");
}

bool snapview_xml::add_entry(entry_kind kind, const ustring& account, int32_t labelnum, const ustring& hextime,
                             const ustring& fullname, bool internal, const ustring& saveas) {
    if (saveas.findchar(0, '/') >= 0 || saveas.findchar(0, '\\') >= 0) {
        debug::error(debug::current(), "<10990>Invalid value for saveas '%s', it may not contain dirseps", saveas.c_str());
        return false;
    }
    xml_messagep e(new xml_message(ustring(kind == dir_entry ? "dir" : "file")));
    if (!account.empty()) e->set("acnt", account);
    if (labelnum >= 0) e->setint("labelnum", labelnum);
    if (!fullname.empty()) e->set("fullname", fullname);
    if (!hextime.empty()) e->set("hextime", hextime);
    e->set("internal", internal ? "true" : "false");
    if (!saveas.empty()) e->set("saveas", saveas);
    element_->children.push_back(e);
    return !account.empty() && labelnum >= 0 && !fullname.empty();
}

int32_t snapview_xml::entry_count() const {
    if (!valid()) return -1;
    int32_t n = 0;
    for (const xml_messagep& c : element_->children) n += c ? 1 : 0;
    return n;
}

bool snapview_xml::get_entry(int32_t position, entry_kind& kind, ustring& account, int32_t& labelnum,
                             ustring& hextime, ustring& fullname, bool& internal) const {
    if (!valid() || position < 0) return false;
    int32_t i = 0;
    for (const xml_messagep& c : element_->children) {
        if (!c) continue;
        if (i++ != position) continue;
        kind = c->getname().equal_nocase("dir") ? dir_entry : file_entry;
        account = c->getattr("acnt");
        labelnum = c->contains("labelnum") ? c->getint("labelnum") : -1;
        hextime = c->getattr("hextime");
        fullname = c->getattr("fullname");
        internal = c->get_bool("internal", false);
        return true;
    }
    return false;
}

ustring snapview_xml::simage(const char* separator) const {
    if (!element_) return ustring();
    std::string out;
    xml_message::write_element(element_.get(), out, true, ustring(), separator, false);
    return ustring(out);
}

ustring snapview_xml::decode_component(const ustring& text) {
    return text.replace("_2F", "/").replace("_5F", "_");
}
