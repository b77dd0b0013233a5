// Decoding of XML entities in stored text: the one home of entity decoding, used by the XML
// element tree (getattr, the written form read back) and by the string tables that read element
// attributes (assoc's typed readers).
//
// Stored text holds the five reserved characters and control characters as entities ("&lt;",
// "&#x0a;"). Decoding goes byte by byte: at a '&' the run up to the next ';' is one entity and
// becomes entity_to_text of it; a '&' with no ';' anywhere after it is copied, as is every other
// byte. So a '&' followed later by an unrelated ';' turns the whole run into "?".
#pragma once

#include "strings/ustring.h"

// Stored form back to text.
ustring unentify_text(const ustring& text);

// One entity, from '&' to ';': "&amp;", "&apos;", "&gt;", "&lt;", "&quot;" (the second byte picks
// the candidate, which is then compared without regard to case), or a numeric entity "&#<decimal>;"
// or "&#x<hex>;" (below 128 the byte itself, else the character in UTF-8; surrogates and values
// beyond U+10FFFF are not characters). Anything else is logged as an error and gives "?".
ustring entity_to_text(const ustring& entity);
