// output_xml: one machine-readable record of a log channel in XML mode.
//
// A record is one XML element (an xml_message) whose name is the record type ("log", "logheader",
// "msg", "msgheader") and whose attributes carry the values; its text is the element flattened
// with a line break after it. The user-message channel builds every record it writes here:
//
//   log (short)   id
//   log (full)    id, sev (0 fatal .. 3 information), timestamp, level (only when above 0)
//   logheader     process_id, version ("7.2.101-32"), tz, env-locale-cs (only when known),
//                 platform
//   msg           id, txt (the message's format text)
//   msgheader     version, encoding, language, region
//
// The positional arguments of a log entry are the attributes "arg1", "arg2", ...: each set of the
// `arg` attribute takes the next number. Values are written as decimal text (see set); typed
// getters read them back, 0 / the default / empty when absent or unreadable.
//
// Threads: a record is filled by one caller and then only read. The name tables are built once,
// on first use, safely from any thread.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "server/xml_message.h"
#include "strings/ustring.h"

class output_xml : public countptr {
public:
    QV_TAGGED_NEW("output_xml")

    enum class type : int32_t { none = 0, unknown, msgheader, logheader, msg, log, end_of_mtype_enum };
    enum class mattr : int32_t {
        none = 0, id, platform, process_id, version, tz, language, region, txt, sev, timestamp,
        level, arg, encoding, path, interim, env_locale_cs, end_of_mattr_enum
    };

    // The version text every record of this build carries.
    static constexpr const char* version_text = "7.2.101-32";

    // log, short form: id.
    output_xml(type ty, int32_t code);
    // log, full form: id, sev, timestamp, level (when above 0).
    output_xml(type ty, int32_t code, int32_t severity, int64_t timestamp, int32_t level);
    // logheader: process_id, version, tz, env-locale-cs (when known), platform.
    output_xml(type ty, const ustring& process_id, const ustring& tz, const ustring& platform);
    // msg: id, txt.
    output_xml(type ty, int32_t code, const ustring& text);
    // msgheader: version, encoding, language, region.
    output_xml(type ty, const ustring& version, const ustring& encoding, const ustring& language,
               const ustring& region);
    // Any type: the element only.
    explicit output_xml(type ty);
    // Parsed from XML text when it has at least 3 characters; otherwise an empty element.
    explicit output_xml(const ustring& text);

    // ---- setting (the `arg` attribute takes the next argument number) ----
    void set(mattr a, double v, int decimals);  // fixed-point with that many decimals
    void set(mattr a, double v);                // "%f"
    void set(mattr a, int64_t v);               // "%I64d"
    void set(mattr a, uint32_t v);              // "%u"
    void set(mattr a, uint16_t v);              // "%hu"
    void set(mattr a, int32_t v);               // "%d"
    void set(mattr a, int16_t v);               // "%hd"
    void set(mattr a, bool v);                  // "true" / "false"
    void set(mattr a, const ustring& v);
    void set(mattr a, const char* v) { set(a, ustring(v)); }

    // ---- reading (get_arg_*: the attribute "arg<n>") ----
    double get_double(mattr a) const;
    uint32_t get_uint(mattr a) const;
    int32_t get_int(mattr a) const;
    int64_t get_int64(mattr a) const;
    bool get_bool(mattr a, bool dflt) const;
    ustring get_text(mattr a) const;
    double get_arg_double(int32_t n) const;
    int32_t get_arg_int(int32_t n) const;
    int64_t get_arg_int64(int32_t n) const;
    bool get_arg_bool(int32_t n, bool dflt) const;
    ustring get_arg_text(int32_t n) const;
    bool has(mattr a) const;
    bool has_arg(int32_t n) const;

    // ---- types and names ----
    static ustring type_name(type ty);                 // "unassigned" out of range
    static ustring attr_name(mattr a, int32_t n = 0);  // `arg` gives "arg<n>"
    // The type of an element name; unknown when it names none.
    static type type_of_name(const ustring& name);
    type get_type() const;
    bool is_type(type ty) const { return get_type() == ty; }
    // False for an unknown type or an element whose parse failed.
    bool is_valid() const;

    // The record's text: the element followed by a line break.
    ustring text() const;
    // Appends the record's text to out.
    void append_to(std::string& out) const;
    const xml_messagep& element() const { return element_; }
    int32_t next_arg() const { return next_arg_; }

private:
    void setraw(mattr a, const ustring& text, bool plain);
    ustring raw(const ustring& name) const;

    xml_messagep element_;
    int32_t next_arg_ = 1;
};

using output_xmlp = refcounter<output_xml>;
