// Path text before it becomes a path object: the ustring members declared in strings/ustring.h
// under "Path text and server paths" (defined in pathtext.cpp), the same tests on C text, and the
// reader of settings lines from a text file.
//
// Every operation only reads its operands except ustring::slashify_in_place, which rewrites the
// bytes of its own handle's body (copying a shared body first); any thread may call.
#pragma once

#include <cstdio>

#include "strings/ustring.h"

// Tests on zero-terminated text (null is none of them).
bool is_lone_backslash(const char* text);  // exactly "\"
bool is_dot(const char* text);             // exactly "."
bool is_dot_or_dotdot(const char* text);   // "." or ".."

// The next line of an open text file that is not blank: with cut_comments the line ends at its
// first '#'; trailing tabs, line feeds, carriage returns and blanks and leading blanks and tabs
// are removed. A line of any length comes back whole. The empty string at the end of the file.
ustring read_config_line(FILE* file, bool cut_comments);
