// baseflag: one named option of a program, bound to a variable of the program.
//
// A flag table (uflags) creates its flag objects at start-up, registers each under its name and
// aliases (one reference per name: flags live only through those references) and later hands a
// flag the text given for it. The flag converts the text into its variable and reports a refused
// text with exactly one message through the table's error operation, leaving the variable as it
// was. It tells the table its value as text, its type word and the value shown in the help.
//
// Also here: the flag-name map of a table (`flagmap`, over the shared flag name index) and the
// help record of a flag (`flaginfo`, held through `flaginfop`).
//
// Threads: flags are built and set on the thread that builds the table, before workers start;
// later readers only read the bound variables. The flag information map has its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "strings/flagindex.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

class uflags;

// What a secret flag shows in place of its value (16 stars).
inline constexpr const char* flag_secret_mask = "****************";

class baseflag : public countptr {
public:
    QV_TAGGED_NEW("baseflag")

    // Copies name and help; placeholder and names text empty, not given, count 0.
    baseflag(const ustring& name, const ustring& help, int level);
    ~baseflag() override;
    baseflag(const baseflag&) = delete;
    baseflag& operator=(const baseflag&) = delete;

    // Converts text into the bound variable; true when accepted. A refused text gives one
    // message through table->error (or the process's flag report when table is null), false,
    // and the variable keeps its value.
    virtual bool setvalue(const ustring& text, uflags* table) = 0;
    // The value as the help shows it: "[value]", empty for zero, false or empty.
    virtual ustring helpvalue() const = 0;
    // The type word of the XML help ("checkbox", "integer", "textbox", "password", ...).
    virtual ustring gettype() const = 0;
    // The value as text, in the form setvalue accepts back (masked for secret flags).
    virtual ustring getvalue() const = 0;
    // False for flags complete without a value (booleans, level counters, obsolete flags).
    virtual bool needsvalue() const = 0;
    // True only for flags whose value must never be shown.
    virtual bool issecret() const { return false; }

    // Applies the value of the environment variable `variable` (looked up without regard to case)
    // when the name is not empty and the variable holds a non-empty value. Does not mark given.
    void setfromenv(const ustring& variable, uflags* table);

    // "--name", "=placeholder" when there is one, then the names text.
    ustring synopsis() const;

    // Reports one flag message through the table (see setvalue).
    static void report(uflags* table, const ustring& message);

    ustring placeholder;  // the word for the value in the synopsis ("N", "NAME", ...)
    uint8_t level;        // help level: shown when the table's level is 0 or >= this
    ustring names;        // ", --alias" / ", -a" per alias, in registration order
    bool given = false;   // set by the table when a source sets the flag; never cleared
    ustring name;         // the primary name, without dashes
    ustring help;         // the help text
};

// The name map of a flag table: the flag name index, which never owns the flags (the table holds
// one reference per entry). Lookups are case-sensitive; insert replaces an entry whose name
// equals the given one without regard to case.
class flagmap : public flagnametable {
public:
    // True when an entry was replaced (its name text stays), false when one was added.
    bool insert(const ustring& name, baseflag* flag, bool alias) { return set(name, flag, alias); }
    // Appends the flag of every entry, chain 0 to 127 in order; without `all` aliases are
    // skipped, so each flag appears once under its primary name. out is not cleared.
    void collect(std::vector<baseflag*>& out, bool all) const;
};

// The help record of one flag of a table with help groups.
class flaginfo : public countptr {
public:
    QV_TAGGED_NEW("flaginfo")

    flaginfo(int groups_, int first_tool) : groups(groups_), tools{first_tool} {}

    int groups;               // help-group bits
    std::vector<int> tools;   // tool numbers; 1 means every program
};

class flaginfop : public refcounter<flaginfo> {
public:
    using refcounter<flaginfo>::refcounter;
    using refcounter<flaginfo>::operator=;
    flaginfop() noexcept = default;
};

// Flag name -> help record, names compared without regard to case.
using flaginfomap = tassoc<ustring, flaginfop>;
