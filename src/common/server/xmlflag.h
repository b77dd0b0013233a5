// addxmlflag: one flag as an XML element `flag` with the attributes name and value, the element
// and attribute names under which work orders carry their flags (the work order itself adds the
// type and plug-in number).
#pragma once

#include "server/xml_message.h"
#include "strings/ustring.h"

// Appends <flag name="..." value="..."/> to the element's children (both through the element's
// attribute setter, so reserved characters become entities); false, and nothing added, for an
// empty value or an empty holder.
bool addxmlflag(const xml_messagep& element, const ustring& name, const ustring& value);
