#include "ctl/ctl_mask.h"

#include <atomic>
#include <vector>

#include "ctl/ctl_message.h"
#include "flags/uflags.h"

namespace {

std::atomic<const uflags*> installed{nullptr};

// The attribute names this file asks for, made once.
const ustring& name_of(int a) {
    static const std::vector<ustring>* names = [] {
        auto* v = new std::vector<ustring>;
        for (int i = 0; i <= ctl_message::attr::last; ++i) v->emplace_back(ctl_message::attr::image(i));
        return v;
    }();
    return (*names)[static_cast<size_t>(a)];
}

const ustring& password_word() {
    static const ustring* w = new ustring("password");
    return *w;
}
const ustring& value_name() {
    static const ustring* w = new ustring("value");
    return *w;
}
const ustring& flag_element_name() {
    static const ustring* w = new ustring("flag");
    return *w;
}

bool is_password(xml_message* e) {
    return e->contains(name_of(ctl_message::attr::type)) &&
           e->getattr(name_of(ctl_message::attr::type)).equal_nocase(password_word());
}

// One element: its own attributes only.
void mask_one(xml_message* e, const uflags* table, bool with_ticket) {
    if (with_ticket && e->contains(name_of(ctl_message::attr::ticket)))
        e->set(name_of(ctl_message::attr::ticket), ustring(ctl_mask::ticket_mask));
    bool secret = is_password(e);
    if (!secret && table != nullptr && e->getname().equal_nocase(flag_element_name())) {
        // A flag element names its flag in "name" (no message attribute; "--name" tolerated).
        const ustring flag = e->getattr(ustring("name")).trim(0, '-');
        secret = !flag.empty() && table->may_be_secret(flag);
    }
    if (secret && e->contains(value_name())) e->set(value_name(), ustring(ctl_mask::password_mask));
}

// Walks the descendants of root without recursion (the depth of a received tree is the sender's).
template <class F>
void for_descendants(xml_message* root, F f) {
    std::vector<xml_message*> stack;
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it)
        if (*it) stack.push_back(it->get());
    while (!stack.empty()) {
        xml_message* e = stack.back();
        stack.pop_back();
        f(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            if (*it) stack.push_back(it->get());
    }
}

}  // namespace

namespace ctl_mask {

const uflags* set_flag_table(const uflags* table) { return installed.exchange(table); }
const uflags* flag_table() { return installed.load(); }

void mask_password_values(xml_message* element) {
    if (element == nullptr) return;
    for_descendants(element, [](xml_message* e) {
        if (is_password(e) && e->contains(value_name())) e->set(value_name(), ustring(password_mask));
    });
}

void mask_in_place(xml_message* element, const uflags* table) {
    if (element == nullptr) return;
    mask_one(element, table, true);
    for_descendants(element, [table](xml_message* e) { mask_one(e, table, true); });
}

ustring masked_image(const xml_messagep& element, const ustring& separator) {
    if (!element) return ustring();
    xml_messagep copy = element->clone(true);
    mask_in_place(copy.get(), flag_table());
    std::string out;
    xml_message::write_element(copy.get(), out, true, ustring(), separator.c_str(), true);
    return ustring(out);
}

ustring masked_flag_value(const ustring& name, const ustring& value) {
    const uflags* table = flag_table();
    const ustring bare = name.trim(0, '-');
    if (table != nullptr && !bare.empty() && table->may_be_secret(bare)) return ustring(password_mask);
    return value;
}

ustring masked_flag_string(const ustring& text) {
    const uflags* table = flag_table();
    if (table == nullptr) return text;
    std::string out;
    const stringlist pieces = text.split(' ');
    for (int32_t i = 0; i < pieces.size(); ++i) {
        ustring piece = pieces[static_cast<unsigned>(i)];
        const int32_t eq = piece.findchar(0, '=');
        if (piece.first_char() == '-' && eq > 0) {
            const ustring name(piece.c_str(), eq);
            const ustring value(piece.c_str() + eq + 1);
            piece = name + "=" + masked_flag_value(name, value);
        }
        if (i > 0) out += ' ';
        out += piece.c_str();
    }
    return ustring(out);
}

}  // namespace ctl_mask
