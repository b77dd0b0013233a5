// The flag classes of every flag table: scalars (bool, int, 64-bit, double, text), lists and
// level counters, and the special-purpose classes (retired flags, debug bit words, stream-format
// booleans, the keyword flags of the engine and the mount program).
//
// Each binds one program variable (not owned; it outlives the table) and stores the default into
// it at construction. A refused text reports one message through the table and leaves the
// variable unchanged. Allocation tags follow the class names ("intflag", "listflag", ...); a class
// without its own pair uses its nearest base's.
#pragma once

#include <cstdint>

#include "flags/baseflag.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

// ---- scalars ----

// Accepts "", "on", "true" (true) and "off", "false" (false), without regard to case.
class boolflag : public baseflag {
public:
    QV_TAGGED_NEW("boolflag")
    boolflag(bool* var, const ustring& name, const ustring& help, int level, bool dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;  // "[True]" or empty
    ustring gettype() const override { return "checkbox"; }
    ustring getvalue() const override;   // "true" / "false"
    bool needsvalue() const override { return false; }
    // The spelling's value into out; false when text is none of them.
    static bool parse(const ustring& text, bool& out);

protected:
    bool* var_;
};

// A boolean of level 0, default true, whose help value is never empty.
class showboolflag : public boolflag {
public:
    showboolflag(bool* var, const ustring& name, const ustring& help);
    ustring helpvalue() const override;  // "[True]" / "[False]"
};

// A C long conversion (32-bit, automatic base); range checked when maximum != 0.
class intflag : public baseflag {
public:
    QV_TAGGED_NEW("intflag")
    intflag(int32_t* var, const ustring& name, const ustring& help, int level, int32_t dflt,
            int32_t minimum, int32_t maximum);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "integer"; }
    ustring getvalue() const override;
    bool needsvalue() const override { return true; }

    int32_t minimum;
    int32_t maximum;

protected:
    int32_t* var_;
};

class longlongflag : public baseflag {
public:
    QV_TAGGED_NEW("longlongflag")
    longlongflag(uint64_t* var, const ustring& name, const ustring& help, int level, uint64_t dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "integer64"; }
    ustring getvalue() const override;
    bool needsvalue() const override { return true; }

private:
    uint64_t* var_;
};

class doubleflag : public baseflag {
public:
    QV_TAGGED_NEW("doubleflag")
    doubleflag(double* var, const ustring& name, const ustring& help, int level, double dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "double"; }
    ustring getvalue() const override;
    bool needsvalue() const override { return true; }

private:
    double* var_;
};

class stringflag : public baseflag {
public:
    QV_TAGGED_NEW("stringflag")
    // The whole text of a default that must not show in the help (LF FF 03 04).
    static constexpr const char* no_default = "\n\f\x03\x04";

    stringflag(ustring* var, const ustring& name, const ustring& help, int level,
               const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "textbox"; }
    ustring getvalue() const override { return *var_; }
    bool needsvalue() const override { return true; }

protected:
    ustring* var_;
};

// A text cut to 48 bytes with a warning.
class stringnflag : public stringflag {
public:
    QV_TAGGED_NEW("stringnflag")
    stringnflag(ustring* var, const ustring& name, const ustring& help, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;

    int32_t maxlength = 48;
};

// A secret text (password, ticket, key): never shown, only masked.
class hiddenstringflag : public stringflag {
public:
    QV_TAGGED_NEW("hiddenstringflag")
    hiddenstringflag(ustring* var, const ustring& name, const ustring& help, int level,
                     const ustring& dflt);
    ustring helpvalue() const override;  // "[" + min(length,16) stars + "]", or empty
    ustring gettype() const override { return "password"; }
    ustring getvalue() const override;   // 16 stars, or empty
    bool issecret() const override { return true; }
    // The unmasked text.
    virtual ustring getsecret() const { return *var_; }
};

// A path: '/' becomes '\', runs of separators collapse (the default is stored as given).
class pathflag : public stringflag {
public:
    QV_TAGGED_NEW("pathflag")
    pathflag(ustring* var, const ustring& name, const ustring& help, int level, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};

// ---- lists and levels ----

// Collects every value given; with split each text is cut at commas (pieces trimmed, one pair of
// surrounding quotes removed).
class listflag : public baseflag {
public:
    QV_TAGGED_NEW("listflag")
    listflag(stringlist* var, const ustring& name, const ustring& help, bool split, int level,
             const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "stringlist"; }
    ustring getvalue() const override { return var_->join(','); }
    bool needsvalue() const override { return true; }

    // The comma-list parse: appends the pieces of text to list.
    static void parse_list(const ustring& text, stringlist& list);

    bool split;

protected:
    stringlist* var_;
};

// A list that each setting replaces, its default entries kept in front.
class singlelistflag : public baseflag {
public:
    QV_TAGGED_NEW("singlelistflag")
    singlelistflag(stringlist* var, const ustring& name, const ustring& help, int level,
                   const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "stringlist"; }
    ustring getvalue() const override { return var_->join(','); }
    bool needsvalue() const override { return true; }

private:
    stringlist* var_;
    ustring default_;
};

// Counts the times it is given without a value; a number sets the count.
class levelflag : public intflag {
public:
    QV_TAGGED_NEW("levelflag")
    levelflag(int32_t* var, const ustring& name, const ustring& help, int level);
    bool setvalue(const ustring& text, uflags* table) override;
    bool needsvalue() const override { return false; }
};

// ---- special purpose ----

// A retired flag: accepted, ignored, with an Info line.
class obsoleteflag : public baseflag {
public:
    explicit obsoleteflag(const ustring& name);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override { return ustring(); }
    ustring gettype() const override { return ustring(); }
    ustring getvalue() const override { return ustring(); }
    bool needsvalue() const override { return false; }
};

// An internal debug bit word: "a+b" replaces, "+a+b" adds bits; numbers in automatic base.
class debugflag : public intflag {
public:
    QV_TAGGED_NEW("debugflag")
    debugflag(int32_t* var, const ustring& name, const ustring& help, int32_t dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};

// A boolean that stores its format code (or 0) into a stream-format variable shared by several.
class boolstreamformatflag : public boolflag {
public:
    boolstreamformatflag(int32_t* shared, const ustring& name, const ustring& help, int32_t code);
    bool setvalue(const ustring& text, uflags* table) override;

    bool own = false;
    int32_t truecode;
    int32_t falsecode = 0;

private:
    int32_t* shared_;
};

// A keyword flag of the engine or the mount program: an int chosen by name from a fixed table.
// Shows "[keyword]", type "pulldown", value the keyword ("unknown" for a value without one).
// Keywords compare case-sensitively. A refused text leaves the variable as it was.
class keywordflag : public intflag {
public:
    struct keyword {
        const char* name;
        int32_t value;
    };
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring gettype() const override { return "pulldown"; }
    ustring getvalue() const override;

protected:
    keywordflag(int32_t* var, const ustring& name, const ustring& help, int level, int32_t initial);
    // The keyword table (ends with a null name) and the refusal message (one %s: the text).
    virtual const keyword* keywords() const = 0;
    virtual const char* refusal() const = 0;
    // The text's value; false when the text names none. The text shown in the refusal may be
    // replaced (the stream format shows it lower-cased).
    virtual bool lookup(ustring& text, int32_t& out) const;
    // The keyword shown for a value; "unknown" when it has none.
    virtual ustring keyword_of(int32_t value) const;
};

#define QV_KEYWORD_FLAG(CLASS, LEVEL, INITIAL, EXTRA)                                  \
    class CLASS : public keywordflag {                                                 \
    public:                                                                            \
        CLASS(int32_t* var, const ustring& name, const ustring& help)                  \
            : keywordflag(var, name, help, LEVEL, INITIAL) {}                          \
                                                                                       \
    protected:                                                                         \
        const keyword* keywords() const override;                                      \
        const char* refusal() const override;                                          \
        EXTRA                                                                          \
    };

QV_KEYWORD_FLAG(backstateflag, 13, 2, )
QV_KEYWORD_FLAG(bmcflag, 13, 0, )
QV_KEYWORD_FLAG(existingfileflag, 2, 0, )
QV_KEYWORD_FLAG(openfileflag, 2, 0, )
QV_KEYWORD_FLAG(reparserestoreflag, 2, 0, )
// Lower-cases the text; every name of a format is accepted, the first one is shown.
QV_KEYWORD_FLAG(streamformatflag, 2, 0,
                bool lookup(ustring& text, int32_t& out) const override;
                ustring keyword_of(int32_t value) const override;)
// A number or a schedule-kind name; the result must lie within 0..5.
QV_KEYWORD_FLAG(primarybackupdirflag, 2, 0,
                bool lookup(ustring& text, int32_t& out) const override;)
#undef QV_KEYWORD_FLAG

// Boolean spellings with the meaning inverted: true stores 0, false stores 1.
class deprecatedkeepoldfilesflag : public intflag {
public:
    deprecatedkeepoldfilesflag(int32_t* var, const ustring& name, const ustring& help);
    bool setvalue(const ustring& text, uflags* table) override;
};

// A numeric text kept as its decimal form; the first value set wins.
class streamfdbackcompatflag : public stringflag {
public:
    streamfdbackcompatflag(ustring* var, const ustring& name, const ustring& help,
                           const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};

// ---- engine keyword classes: level and default fixed, keyword forms defined by their tables ----

class freezemethodflag : public intflag {
public:
    freezemethodflag(int32_t* var, const ustring& name, const ustring& help)
        : intflag(var, name, help, 23, 1, 0, 0) {}
};

class compflag : public intflag {
public:
    compflag(int32_t* var, const ustring& name, const ustring& help)
        : intflag(var, name, help, 23, 0, 0, 0) {}
};

// A backup type by its keyword (incremental, differential, level0_full, ...; any case) or its
// number, stored as the number (util/backuptype.h); 0 shows as no value.
class bkuptypeflag : public intflag {
public:
    bkuptypeflag(int32_t* var, const ustring& name, const ustring& help)
        : intflag(var, name, help, 2, 0, 0, 0) {}
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring getvalue() const override;
};
