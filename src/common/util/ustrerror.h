// ustrerror: the text of a C run-time error number, and safe_strerror which fetches it.
//
// A ustrerror is exactly a ustring (it compares, copies and is used as one); it differs only in
// being built from an error number. The message is the C library's for the current locale,
// fetched with the reentrant form, so any thread may call these at any time.
#pragma once

#include "strings/ustring.h"

class ustrerror : public ustring {
public:
    explicit ustrerror(int errnum);
};

// Sets text to the C library's message for errnum ("Unknown error N" for numbers it does not know).
void safe_strerror(ustring& text, int errnum);
// The same text as a value.
ustring safe_strerror(int errnum);
