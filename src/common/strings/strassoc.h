// strassoc and assoc: the string-to-string tables (text key to text value) of the system.
//
// They are tassoc<ustring,ustring> with the template's defaults (32 buckets, locked): keys compare
// without regard to letter case, every single operation runs under the table's lock. Numbers are
// held as decimal text. The typed writers format them and store through the virtual set, so a
// table that replaces set (the attributes of an XML element: name check and entity form) applies
// its own rules to them; the put forms and the integer-key forms of set store with the template's
// own set. The typed readers scan the stored text with the C library's rules (leading blanks
// skipped, reading stops at the first byte that does not fit) and give 0 when the key is absent,
// the value is empty or nothing can be read.
//
// Composite operations (a get followed by a scan, contains followed by get) lock once per step,
// not as a whole; dump and write hold the lock for the whole walk; expand and read lock once per
// stored item.
#pragma once

#include <cstdint>

#include "strings/datetime.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

class fileref;

class strassoc : public tassoc<ustring, ustring> {
public:
    QV_TAGGED_NEW("strassoc")

    strassoc() : tassoc(32, true) {}
    ~strassoc() override;

    using tassoc::get;
    using tassoc::set;

    // Typed writers through the virtual set: "%d", "%u", "%lu" (32-bit), "%I64d".
    void setint(const ustring& key, int32_t value);
    void setuint(const ustring& key, uint32_t value);
    void setulong(const ustring& key, uint32_t value);
    void setint64(const ustring& key, int64_t value);
    // Integer keys and values written with "%d", stored with the template's own set (no
    // replacement of set applies).
    void set(int32_t key, const ustring& value);
    void set(const ustring& key, int32_t value);
    void set(int32_t key, int32_t value);
    void putint(const ustring& key, int32_t value);
    void putnumber(int32_t key, int32_t value);
    void putnumber(int32_t key, const ustring& value);

    // Typed readers ("%d", "%u", "%lf" of the stored text; 0 when absent or unreadable). The
    // text is read with the template's get, without entity decoding.
    ustring get(int32_t key);
    ustring getnumber(int32_t key) { return get(key); }
    int32_t getint(const ustring& key);
    uint32_t getuint(const ustring& key);
    double getdouble(const ustring& key);  // an empty key gives 0 without a lookup
    int32_t getint(int32_t key);
    uint32_t getuint(int32_t key);
    // True when the key is not empty and getint gives a value other than 0.
    bool getflag(const ustring& key);
    bool getflag(int32_t key);
    bool getbool(const ustring& key) { return getflag(key); }
    bool getbool(int32_t key) { return getflag(key); }

    static int32_t toint(const ustring& text);
    static uint32_t touint(const ustring& text);
    static double todouble(const ustring& text);
    static double todouble(uint32_t number);  // written with "%d", read back with "%lf"

    // Reads key=value items separated by sep. Separators at the start are skipped, two in a row
    // further on give an empty item, a trailing one gives no further item; '=' splits an item the
    // same way. An item that does not split into exactly two pieces is logged as
    // "bad argument in expand [index]=item (size=pieces sep=c=)" and skipped; the others are kept.
    // Items are stored through the virtual set, so a table with its own rules for set (an XML
    // element's attributes: name check and entity form) applies them to these texts as well.
    void expand(const ustring& text, char sep);
    // expand of the whole contents of a file, zero bytes inside included and zero bytes at the end
    // left out (an empty handle or file stores nothing).
    void read(const fileref& file, char sep);
    // A new growable memory file (filelist) holding key, '=', value and sep for every element, in
    // the table's walk order, written under the table's lock; an empty key or value is written as
    // one zero byte, which expand reads as empty. read of it gives back every table that expand
    // builds (with a zero byte as sep, empty keys and values have no written form).
    fileref write(char sep);

    // Trace lines of every element under the table's lock (a heading when title is not empty).
    void dump(const ustring& title);
};

class assoc : public strassoc {
public:
    QV_TAGGED_NEW("assoc")

    assoc() = default;
    ~assoc() override;

    // Typed writers through the virtual set: "%hd" of value narrowed to 16 bits, "%hu", "%ld"
    // (32-bit), "%.<decimals>f", the datetime text in UTC or local time, "hh:mm:ss" of a duration
    // ("IllegalValue" for the illegal one).
    void set_int16(const ustring& key, int32_t value);
    void setushort(const ustring& key, uint16_t value);
    void setlong(const ustring& key, int32_t value);
    void set_double(const ustring& key, double value, int32_t decimals);
    void setdatetime(const ustring& key, const datetime& value, bool utc);
    void setduration(const ustring& key, datetime_interval value);

    // A yes/no value with its XML entities decoded. Absent (contains, through the virtual table)
    // or empty gives dflt. With dflt true only "no", "false", "0" give false; with dflt false
    // only "yes", "true", "1" give true; letter case is ignored, blanks are not removed.
    bool get_bool(const ustring& key, bool dflt);

    // Typed readers of an attribute's text with its entities decoded (empty when absent): the
    // datetime read from text ("" is the null value; "NullValue", "IllegalValue" in any case; other
    // text in UTC, illegal when it does not parse) and the duration ("h", "h:m" or "h:m:s";
    // illegal when empty or of another shape). Defined in strings/strhelp.cpp.
    datetime getdatetime(const ustring& name);
    datetime_interval getduration(const ustring& name);
};
