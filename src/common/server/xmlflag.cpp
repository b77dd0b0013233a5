#include "server/xmlflag.h"

bool addxmlflag(const xml_messagep& element, const ustring& name, const ustring& value) {
    if (value.empty() || !element) return false;
    xml_messagep flag(new xml_message(ustring("flag")));
    flag->set("name", name);
    flag->set("value", value);
    element->children.push_back(flag);
    return true;
}
