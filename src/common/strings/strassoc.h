// strassoc and assoc: the string-to-string tables (text key to text value) of the system.
//
// They are tassoc<ustring,ustring> with the template's defaults (32 buckets, locked): keys compare
// without regard to letter case, every single operation runs under the table's lock. Numbers are
// held as decimal text; the typed writers format them and store through the virtual set, so a
// table that replaces set (the attributes of an XML element) applies its own rules to them; the
// put forms store with the template's own set. The typed readers scan the stored text with the C
// library's rules (leading blanks skipped, reading stops at the first byte that does not fit) and
// give 0 when nothing can be read.
//
// Composite operations (a get followed by a scan) lock once per step, not as a whole.
#pragma once

#include <cstdint>

#include "strings/tassoc.h"
#include "strings/ustring.h"

class strassoc : public tassoc<ustring, ustring> {
public:
    QV_TAGGED_NEW("strassoc")

    strassoc() : tassoc(32, true) {}
    ~strassoc() override;

    // Typed writers through the virtual set: "%d", "%u", "%I64d".
    void setint(const ustring& key, int32_t value);
    void setuint(const ustring& key, uint32_t value);
    void setint64(const ustring& key, int64_t value);
    // "%d" stored with the template's own set (no replacement of set applies).
    void putint(const ustring& key, int32_t value);
    void putnumber(int32_t key, int32_t value);
    void putnumber(int32_t key, const ustring& value);

    // Typed readers ("%d", "%u", "%lf" of the stored text; 0 when absent or unreadable).
    int32_t getint(const ustring& key);
    uint32_t getuint(const ustring& key);
    double getdouble(const ustring& key);  // an empty key gives 0 without a lookup
    ustring getnumber(int32_t key);
    int32_t getint(int32_t key);
    uint32_t getuint(int32_t key);
    // True when the key is not empty and getint gives a value other than 0.
    bool getbool(const ustring& key);
    bool getbool(int32_t key);

    static int32_t toint(const ustring& text);
    static uint32_t touint(const ustring& text);
    static double todouble(const ustring& text);

    // Reads key=value items separated by sep. Separators at the start are skipped, two in a row
    // further on give an empty item, a trailing one gives no further item. An item that does not
    // split at '=' into exactly two pieces is logged ("bad argument in expand ...") and skipped.
    // Items are stored through the virtual set, so a table with its own rules for set (an XML
    // element's attributes: name check and entity form) applies them to these texts as well.
    void expand(const ustring& text, char sep);

    // Trace lines of every element under the table's lock (a heading when title is not empty).
    void dump(const ustring& title);
};

class assoc : public strassoc {
public:
    QV_TAGGED_NEW("assoc")

    assoc() = default;
    ~assoc() override;
};
