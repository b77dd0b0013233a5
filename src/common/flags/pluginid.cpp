#include "flags/pluginid.h"

ustring pluginid::name() const { return ustring::format("%d-%s", number_, name_.c_str()); }
