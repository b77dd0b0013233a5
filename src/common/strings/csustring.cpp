#include "strings/csustring.h"

bool csustring::equal_nocase(const ustring& o) const { return ustring::operator==(o); }

bool csustring::less_nocase(const ustring& o) const { return ustring::operator<(o); }
