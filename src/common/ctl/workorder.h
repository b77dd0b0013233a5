// workorder: the work order inside a control message, split into its typed sections.
//
// A work order is a control message of a work-order type (snapup, restore, validate, ...) whose
// element holds one child per section: flag-bearing sections of `flag` elements (name, value,
// type, pidnum), the `cmd` flag string, and the target, exclude and include lists whose entries
// keep every attribute they carry (the lists read by get_list are views of their "name"s).
// Sections written in the older form (`targets`, `excludes`, `includes` as text lines) are
// converted when read. Every trace that shows a flag value masks secrets (ctl_mask.h).
//
// Ownership and threads: counted (workorder handle); used by one thread at a time; it shares the
// message and its section elements with whoever else holds them.
#pragma once

#include <cstdint>
#include <vector>

#include "ctl/ctl_message.h"
#include "strings/stringlist.h"
#include "strings/tassoc.h"

class client_config_flags;

class workorder : public countptr {
public:
    QV_TAGGED_NEW("workorder")

    enum section_type : int32_t {
        none = 0,
        directives = 1,
        catalog = 2,
        browse_from_catalog = 3,
        free_form = 4,
        cmd = 5,
        agent_directives = 6,
        targetlist = 7,
        proxyDirectives = 8,
        halvorn = 9,
        excludelist = 10,
        includelist = 11,
        storage_plugin = 12,
        end_of_enum = 13,
    };
    static constexpr int section_count = 13;  // 0 to 12

    // The name of a type; "unassigned" (traced) outside 0 to 13.
    static const char* section_type_image(int32_t t);
    // The type of a name (letter case ignored); none for an unknown name.
    static section_type section_type_of(const ustring& name);
    static bool valid_section(int32_t t) { return t > none && t < end_of_enum; }
    // The flag-bearing sections in the order the operations visit them.
    static const std::vector<section_type>& flag_sections();

    // Reads the sections of the message's element; failed when it cannot.
    explicit workorder(const ctl_messagep& message);
    // A new message of the type with the plug-in and work-order identity and its key.
    workorder(ctl_message::type t, const pidtype& pid, const widtype& wid);
    ~workorder() override = default;

    xml_messagep get_section(int32_t t) const;
    // Stores the element (converted when in the older form); true only when it replaced one.
    bool set_section(int32_t t, const xml_messagep& element);
    // An empty section element of the type.
    bool set_empty_section(int32_t t);

    // Targets from a snapshot view: a new target list holding the view's element as its one child
    // (no child when the view is empty), stored as the target section. The view is given as its
    // element.
    bool set_targets_from_view(const xml_messagep& view);
    // The vendor section copied out whole (deep; empty when absent), and set whole.
    xml_messagep copy_halvorn() const;
    bool set_halvorn(const xml_messagep& element);

    bool addflag(int32_t section, const ustring& name, const ustring& value, int32_t pidnum,
                 const ustring& type_name);
    bool addflag(const ustring& name, const ustring& value) {
        return addflag(agent_directives, name, value, 0, ustring());
    }
    bool addflag_proxy(const ustring& name, const ustring& value, int32_t pidnum) {
        return addflag(proxyDirectives, name, value, pidnum, ustring());
    }
    bool removeflag(const ustring& name);
    // The value of the last flag of that name in the directives section; empty when absent.
    ustring getflag(const ustring& name) const;

    bool parsexmlflags(const xml_messagep& section, int32_t pidnum, const ustring& label, client_config_flags& flags);
    // Applies every flag-bearing section; 0, or EXIT_MISC when the sections could not be read.
    int32_t parse(int32_t pidnum, client_config_flags& flags);
    int32_t parse(int32_t pidnum, stringlist& targets, stringlist& excludes, stringlist& includes,
                  client_config_flags& flags, tassoc<ustring, ustring>* saveas = nullptr);

    // The "name"s of a list section's entries (hexadecimal values decoded) appended to list, and
    // saveas[name] = saveas for target entries that carry one. False when absent or a view.
    bool get_list(int32_t t, stringlist& list, tassoc<ustring, ustring>* saveas = nullptr) const;
    // The entries themselves (shared), with all their attributes.
    std::vector<xml_messagep> list_entries(int32_t t) const;

    // 0 when the identity is sound; else the error number with its text.
    int32_t check(ustring& errtext) const;

    uint32_t get_session_ticket_version() const;
    ustring get_sessionticket_attr(ctl_message::attr a) const;

    // Removes every flag whose "type" is "password" (any letter case) from the sections (the
    // flag-bearing ones when none are given), handing them out; then empties the ticket.
    void remove_password_flags(const std::vector<section_type>* sections, std::vector<xml_messagep>* removed);

    // The order's attributes and sections written into m (a new message of the order's type when
    // m is empty).
    ctl_messagep merge_into_message(ctl_messagep m) const;

    static xml_messagep convert_deprecated_xml(const xml_messagep& element);
    static bool convert_value(const xml_messagep& element, stringlist& lines, const ustring& label);

    // The message as a log line shows it.
    ustring image_masked() const { return message ? message->image_masked() : ustring(); }

    ctl_messagep message;
    xml_messagep sections[section_count];
    bool failed = false;

private:
    bool read_sections();
};

class workorderp : public refcounter<workorder> {
public:
    using refcounter<workorder>::refcounter;
    using refcounter<workorder>::operator=;
    workorderp() noexcept = default;
};
