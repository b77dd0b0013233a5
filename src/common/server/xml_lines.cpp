// The line-format reader of xml_message.
#include "server/xml_message.h"

bool xml_message::parse(const ustring&) { return false; }
bool xml_message::parse(const std::vector<ustring>&, int32_t&) { return false; }
std::vector<ustring> xml_message::split_lines(const ustring&) { return {}; }
std::vector<ustring> xml_message::split_lines_fallback(const ustring&) { return {}; }
