// arglist: the argument vector of a program about to be started.
//
// Element 0 is the program once exename has set it; the others are the arguments, one text each,
// in order. The list is what the process starter hands to execve: one element per argument, never
// a command line for a shell, so the list adds no quoting of its own beyond the flag formats below
// (a value holding a double quote or a blank is passed unchanged, as one argument).
//
//   add(text, quote)         text, or "\"text\"" with quote        (an empty text is refused)
//   addflag(name)            --name
//   addintflag(name, n)      --name="n"
//   addstringflag(name, v)   --name="v"                              (an empty value is refused)
//
// Hidden parts: an argument may carry a secret (a password, a ticket) from a byte position to its
// end. masked(i) shows such an argument with that part replaced by sixteen '*'; tostring() is the
// form for logs and masks every hidden part, so the secret never reaches a log line. Only get(i)
// and to_argv() give the argument itself, for the program being started.
//
// Threads: none of its own; one thread builds a list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "strings/stringlist.h"
#include "strings/ustring.h"

class arglist {
public:
    // The run of '*' that stands for a hidden part in masked forms.
    static constexpr const char* mask = "****************";

    arglist() = default;
    // One argument per entry, in order; program name not set.
    explicit arglist(stringlist entries);

    // Appends the text (wrapped in double quotes with quote); false for an empty text.
    bool add(const ustring& text, bool quote = false);
    // Appends the text with a hidden part from byte position hidden_from (0: all of it) to its
    // end; false for an empty text.
    bool add_hidden(const ustring& text, int32_t hidden_from = 0);
    bool addflag(const ustring& name);
    bool addintflag(const ustring& name, int32_t value);
    // --name="value"; with hidden the value and its closing quote are the hidden part.
    bool addstringflag(const ustring& name, const ustring& value, bool hidden = false);
    // Every entry as one argument, empty ones included.
    void addlist(const stringlist& entries);

    // Sets the program name (element 0). A second name equal to the first without regard to case
    // changes nothing; a different one is traced ("arglist::exename multiple non-matching
    // exenames %s vs %s"), put in front of the old one, and answers false.
    bool exename(const ustring& name);
    // Inserts the entries right after the program name, before the arguments already there;
    // answers the number inserted. Requires: the program name is set (or the list is not empty).
    int32_t set_from_list(const stringlist& entries);

    int32_t size() const { return args_.size(); }
    bool has_exename() const { return exename_set_; }
    // The argument itself (secret included): for the program, never for a log. Empty outside
    // the list.
    ustring get(int32_t index) const;
    // The argument with its hidden part replaced by the mask; empty outside the list.
    ustring masked(int32_t index) const;
    bool has_hidden() const;
    // The arguments joined by single spaces, program name first, every hidden part masked. This
    // is the only form of the list that may be logged.
    ustring tostring() const;
    // The same, unmasked when masked is false (for a program's own use, e.g. a test comparing).
    ustring tostring(bool masked) const;
    // The elements for execve, in order, secrets included.
    std::vector<std::string> to_argv() const;
    const stringlist& list() const { return args_; }

private:
    void append(const ustring& text, int32_t hidden_from);

    stringlist args_;
    std::vector<int32_t> hidden_;  // per element: byte position of its hidden part, -1 for none
    bool exename_set_ = false;
};
