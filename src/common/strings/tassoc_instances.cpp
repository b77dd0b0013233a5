// One compiled copy of each table type that strings/tassoc_instances.h declares.
#include "strings/tassoc_instances.h"
template class tassoc<ustring, bool>;
template class tassoc<ustring, int>;
template class tassoc<ustring, ustring>;
template class tassoc<ustring, void*>;
template class tassoc<csustring, csustring>;
template class tassoc<csustring, unsigned int>;
template class tassoc<csustring, ustring>;
template class tassoc<scalar<int>, bool>;
template class tassoc<scalar<int>, int>;
template class tassoc<scalar<int>, ustring>;
template class tassoc<scalar<unsigned int>, uint64_t>;
template class tassoc<scalar<unsigned int>, ustring>;
template class tassoc<scalar<int64_t>, scalar<int>>;
template class tassoc<scalar<const graphable*>, bool>;
template class tassoc<scalar<baseflag*>, int>;
template class tassoc<univint, bool>;
