// The client's own flag classes: value syntaxes of their own (tri-state, parallel type, periods,
// encryption types, expiry policies, downgrade codes) and flags whose setting acts at once on the
// log channels (output modes, verbosity, the log file).
//
// Each fixes some constructor arguments of a general class and overrides setvalue. A refused value
// reports one message through the table and leaves the bound value exactly as it was.
#pragma once

#include <cstdint>

#include "flags/flagclasses.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

// "disable"/"no" 0, "enable"/"yes" 1, "default"/empty 2 (any case).
class tristateflag : public intflag {
public:
    tristateflag(int32_t* var, const ustring& name, const ustring& help);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;  // "[disable]", "[enable]", "[default]", "[unknown]"
    ustring gettype() const override { return "pulldown"; }
    ustring getvalue() const override;
};

// "parallel-off" 0, "by-target" 1, "by-volume" 2 (exact case).
class paralleltypeflag : public intflag {
public:
    paralleltypeflag(int32_t* var, const ustring& name, const ustring& help);
    bool setvalue(const ustring& text, uflags* table) override;
    ustring helpvalue() const override;
    ustring getvalue() const override;
};

// A switch of the log channels, acting by its own name ("quiet", "noinformationals",
// "nowarnings", "nostdout", "showtimestamp", "debug").
class outmodflag : public boolflag {
public:
    outmodflag(bool* var, const ustring& name, const ustring& help, int level);
    bool setvalue(const ustring& text, uflags* table) override;
};

// A level: each bare setting adds one, a number sets it ("verbose": detail class level,
// "informationals": information class level).
class verbflag : public levelflag {
public:
    verbflag(int32_t* var, const ustring& name, const ustring& help);
    bool setvalue(const ustring& text, uflags* table) override;
};

// A number, or a period "UNIT=N" (days, weeks, months, years). For "expires" the value is a
// number of days from now; for any other name the moment N units before now.
class periodflag : public longlongflag {
public:
    periodflag(uint64_t* var, const ustring& name, const ustring& help);
    bool setvalue(const ustring& text, uflags* table) override;
};

// The log file: may stand without a value (the default name is chosen later).
class logflag : public stringflag {
public:
    logflag(ustring* var, const ustring& name, const ustring& help, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    bool needsvalue() const override { return false; }
};

// "proprietary", "tcp", "ssl", "sslverify", "tls", "tls-sa", or "ssl:..." / "sslverify:...".
class encryptflag : public stringflag {
public:
    encryptflag(ustring* var, const ustring& name, const ustring& help, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
    static bool valid(const ustring& text);
};

// Decimal error codes reported as warnings from now on. An item that is not decimal is logged
// (message 7792) and skipped; it is not a flag error, so it never ends the program.
class ignoreerrorsflag : public listflag {
public:
    ignoreerrorsflag(stringlist* var, const ustring& name, const ustring& help, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};

// Expiry policies "POLICY=UNIT=N" (lower-cased), checked as a whole list.
class expireflag : public listflag {
public:
    expireflag(stringlist* var, const ustring& name, const ustring& help, const ustring& dflt);
    bool setvalue(const ustring& text, uflags* table) override;
};
