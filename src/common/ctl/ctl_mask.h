// ctl_mask: the one masking of secrets for every log line that shows a control message or a work
// order.
//
// What is masked, in a copy (the message itself is never changed by masked_image):
//   - every "ticket" attribute shows as "XXX";
//   - the "value" of every element whose "type" is "password" (any letter case, at any depth,
//     the root included) shows as "****";
//   - the "value" of every "flag" element whose "name" the installed flag table marks secret
//     (uflags::may_be_secret) shows as "****".
// masked_flag_value gives the same verdict for one flag name and value, for traces that show a
// flag as text ("found --%s=%s", the cmd section's flag string).
//
// Threads: the flag table is installed once at start-up (set_flag_table) and read afterwards.
#pragma once

#include "server/xml_message.h"
#include "strings/ustring.h"

class uflags;

namespace ctl_mask {

inline constexpr const char* ticket_mask = "XXX";
inline constexpr const char* password_mask = "****";

// The flag table whose secret flags are masked (null: none). Returns the one installed before.
const uflags* set_flag_table(const uflags* table);
const uflags* flag_table();

// Masks password-typed values of the element's descendants (not the element itself), in place.
void mask_password_values(xml_message* element);
// Masks everything listed above in the element and all its descendants, in place.
void mask_in_place(xml_message* element, const uflags* table);
// A deep copy of the element, masked, printed with the separator and indenting on.
ustring masked_image(const xml_messagep& element, const ustring& separator);
// The value as a trace may show it: "****" when the flag table marks the name secret.
ustring masked_flag_value(const ustring& name, const ustring& value);
// A blank-separated flag string with the values of secret flags ("--name=value") masked.
ustring masked_flag_string(const ustring& text);

}  // namespace ctl_mask
