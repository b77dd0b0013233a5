// The tassoc tables of this library's key and value types, compiled once.
//
// Each instance below is instantiated in tassoc_instances.cpp and declared extern here, so the
// many users of a table type share one copy of its code instead of each compiling it. Include
// this header (not only strings/tassoc.h) wherever one of these types is used. All behave as the
// template says; they differ only in key type (strings/tassoc_keys.h) and value type:
//   - a ustring or csustring value shares its text body; an absent key reads as the empty text;
//   - int, unsigned, 64-bit, bool and scalar values copy by value; absent reads as 0 / false;
//   - plain pointer values (void*) are copied, never freed by the table; absent reads as null.
// Tables whose key or value type belongs to a higher layer (hash codes, file handles, messages,
// directory elements, control handles, identifiers of the backup tree and the platform) are
// instantiated with those types, in their own subsystems. (A hashcode value is 20 bytes by value;
// an absent key reads as twenty zero bytes, hashcode::null, not the all-ones constant.)
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "strings/csustring.h"
#include "strings/tassoc.h"
#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

class baseflag;

extern template class tassoc<ustring, bool>;
extern template class tassoc<ustring, int>;
extern template class tassoc<ustring, ustring>;
extern template class tassoc<ustring, void*>;
extern template class tassoc<csustring, csustring>;
extern template class tassoc<csustring, unsigned int>;
extern template class tassoc<csustring, ustring>;
extern template class tassoc<scalar<int>, bool>;
extern template class tassoc<scalar<int>, int>;
extern template class tassoc<scalar<int>, ustring>;
extern template class tassoc<scalar<unsigned int>, uint64_t>;
extern template class tassoc<scalar<unsigned int>, ustring>;
extern template class tassoc<scalar<int64_t>, scalar<int>>;
extern template class tassoc<scalar<const graphable*>, bool>;
extern template class tassoc<scalar<baseflag*>, int>;
extern template class tassoc<univint, bool>;
