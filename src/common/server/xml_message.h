// xml_message: the one XML element class of the system, and its counted holder xml_messagep.
//
// An element is at once
//   - the table of its attributes (it is an `assoc`): attribute name to attribute text, keys
//     compared without regard to letter case;
//   - an ordered list of child elements (holders; an entry may be empty and every walk skips it);
//   - a name and a text value.
//
// Stored form: attribute texts and the value are held exactly as they stand in XML text, with the
// five reserved characters and control characters written as entities. The writer puts stored text
// out unchanged; getattr decodes; the virtual set checks the name and encodes. setattr and the
// parsers store text that is already in stored form.
//
// Ownership and threads: elements are counted objects (allocation tag "xml_message") that live as
// long as a holder refers to them; hold every element through an xml_messagep (operations that
// hand out a holder of the element itself, such as find_path with an empty path, assume that). The
// attribute table carries its own lock; the writer holds it from the first attribute until the
// element's end tag. Children, name, value and flags have no lock: one thread builds an element,
// others read it afterwards.
//
// Text: parse (text, recurse) reads XML through rapidxml; the line-format reader reads the
// one-tag-per-line form that flatten writes. Nesting deeper than max_depth is refused by both
// readers (the parse fails) and is not written by the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "files/fileref.h"
#include "strings/entities.h"  // unentify_text: stored form back to text
#include "strings/strassoc.h"
#include "strings/stringlist.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

class xml_message;

// The counted holder of an element. Every lookup answers an empty holder when it finds nothing.
class xml_messagep : public refcounter<xml_message> {
public:
    using refcounter<xml_message>::refcounter;
    using refcounter<xml_message>::operator=;
    xml_messagep() noexcept = default;
};

class xml_message : public assoc {
public:
    QV_TAGGED_NEW("xml_message")
    // Deletion (the last release): an element the reader made in its document's arena gives its
    // block back, others are freed.
    static void operator delete(xml_message* p, std::destroying_delete_t) noexcept;

    // Deepest element nesting the readers accept and the writer writes (the root is level 1).
    static constexpr int max_depth = 256;

    // Empty element.
    xml_message();
    // Named element: total = name length + 6, valid = true; an invalid name is logged, the element
    // is made anyway.
    explicit xml_message(const ustring& name);
    // Element read from text (parse_string with these flags); valid tells whether it was read.
    // The resulting name is checked with validname (an empty text logs an invalid empty name).
    xml_message(const ustring& text, bool pool_names, bool check_ticket, bool line_format);
    // Element read from a file (parse_fileref); the caller's reference is released.
    xml_message(fileref file, bool recurse);
    ~xml_message() override;
    xml_message(const xml_message&) = delete;
    xml_message& operator=(const xml_message&) = delete;

    // ---- names and attributes ----

    ustring getname() const { return name; }
    // The attribute's text decoded from stored form; empty when absent.
    ustring getattr(const ustring& key);
    // Checks the key with validname (nothing is stored when it fails), then stores the text in
    // stored form through setattr. The typed writers of strassoc come here too.
    void set(const ustring& key, const ustring& text) override;
    // Stores text that is already in stored form, unchanged, and keeps total up to date.
    void setattr(const ustring& key, const ustring& stored);
    // True for a valid element or attribute name: at least one byte, every byte in 0x21..0x7E
    // except '"', '\'' and '=', the first not a decimal digit. Otherwise logs
    // "xml_message::validname('%s') invalid xml name" and answers false.
    static bool validname(const ustring& name);

    // ---- stored form ----

    // Text into stored form. Valid UTF-8 is converted per character (char_toentity); other text
    // per byte (the five reserved characters, and with escape_slashes '/' and '\', as entities).
    static ustring convert_toentity(const ustring& text, bool escape_slashes);
    // One code point in stored form (numeric entities "&#x%02lx;" for control characters and, by
    // xflag[10] 0x400, 0xA0..0xFF; "&#x%lx;" for 0xFDD0..0xFDDF and above 0xFFFF).
    static ustring char_toentity(uint32_t cp, bool escape_slashes);
    // One entity ("&...;") decoded; "?" with an error line when it is not one (entity_to_text of
    // strings/entities.h, the home of entity decoding, which also gives unentify_text).
    static ustring convert_fromentity(const ustring& entity);

    // ---- lookups (names compare without regard to case) ----

    // The first child with the name, or the empty holder.
    xml_messagep find_child(const ustring& child_name) const;
    // Every child with the name (invert: every child whose name differs); no empty holders.
    std::vector<xml_messagep> find_children(const ustring& child_name, bool invert = false) const;
    // Walks the pieces of path (cut at every '/' and '\', each separator ending a piece) through
    // find_child; the empty holder when a piece is not found; an empty path gives this element.
    xml_messagep find_path(const ustring& path);
    // Pre-order walk from this element: target[name] = holder of the element, a later element of a
    // name replacing an earlier one (with warn, traced as "multiply defined").
    void flatten_elements(tassoc<ustring, xml_messagep>& target, bool warn);
    // True when text begins with '<' followed by name (without regard to case) and is longer
    // than name.
    static bool isxml(const ustring& text, const ustring& name);

    // ---- copies ----

    // Copies, in stored form, the attributes of source that element does not hold.
    static void merge_attributes(xml_message* element, strassoc* source);
    // Copies this element into target (a new element named like this one when target is empty):
    // attributes the target lacks; with recurse also the value and copies of all children.
    xml_messagep copy_into(xml_messagep target, bool recurse);
    xml_messagep clone(bool recurse) { return copy_into(xml_messagep(), recurse); }

    // ---- size and diagnostics ----

    // Estimated size of the written text of the element (its subtree at this depth).
    int64_t bytesize(int depth = 0) const;
    void print_attributes(const ustring& title);

    // ---- reading XML text (xml_text.cpp) ----

    // Parses NUL-terminated text into this element (it is not cleared first: the name is replaced,
    // attributes added or replaced, the value replaced, children appended). Without recurse only
    // the root's name, attributes and value are read. Null text, or text without an element,
    // answers true and changes nothing; a syntax error or nesting deeper than max_depth answers
    // false with valid = false. Takes a session ticket out of the text when check_ticket is set.
    virtual bool parse(const char* text, bool recurse);
    // The reader chosen by the line format (line_format or xflag[29] 0x10000) or parse with
    // recursion; an empty text answers true.
    virtual bool parse_string(const ustring& text);
    // Parses a whole file (the reference is taken over and released at the end): in the line
    // format through parse_lines_fileref; a contiguous in-memory file ending in a zero byte in
    // place; any other file read whole and parsed with recursion. An empty file answers true.
    virtual bool parse_fileref(fileref file, bool recurse);
    // The line-format parse of a whole file.
    virtual bool parse_lines_fileref(fileref file);
    // Reads and parses an XML file; an empty holder when it cannot be opened (logged as
    // "Unable to open %s file '%s'" when kind is not empty). The caller looks at valid.
    static xml_messagep read_xmlfile(const ustring& path, const ustring& kind);
    // The session-ticket text found in a text without parsing it, or empty.
    static ustring extract_ticket(const ustring& text);

    // Reads a secure session ticket; installed by the ticket's reader. Answers false when the
    // ticket is not well-formed. Without one installed every ticket is kept as found.
    using secure_ticket_reader = bool (*)(const ustring& ticket);
    static inline secure_ticket_reader ticket_reader = nullptr;

    // ---- writing XML text (xml_text.cpp) ----

    // Appends the element's text to out: no declaration, attributes in the table's order with
    // values in double quotes, stored text unchanged, two spaces of indent per level when
    // indenting, line_end after each start tag with children and after each end or empty tag.
    static void write_element(const xml_message* element, std::string& out, bool recurse,
                              const ustring& indent, const char* line_end, bool indenting);
    // The element's text with recursion and an empty indent.
    virtual ustring flatten(const char* line_end, bool indenting);
    // The same into out (which is sized up front from bytesize when recurse is set).
    void flatten_into(std::string& out, bool recurse, const char* line_end, bool indenting);
    // out becomes a new growable in-memory file holding the element's text.
    virtual void flatten_to_fileref(fileref& out, bool recurse, const ustring& indent,
                                    const char* line_end, bool indenting);
    virtual void flatten_to_fileref_default(fileref& out, const char* line_end, bool indenting);
    // Appends to a file; out must hold one (an internal error otherwise).
    static void write_element(const xml_message* element, fileref& out, bool recurse,
                              const ustring& indent, const char* line_end, bool indenting);
    // The contents of a file in stored form (escaped in blocks of 1024 bytes, slashes kept).
    static ustring fileref_toentity(const fileref& file);

    // Byte values in attributes: '@', two hexadecimal digits per byte, '@'. decode gives the text
    // unchanged when it is not such a value.
    static ustring decode_hexvalue(const ustring& text);
    static ustring encode_hexvalue(const ustring& bytes);
    static ustring encode_hexvalue(const void* bytes, size_t len, char delimiter);

    // ---- line-format reader (xml_lines.cpp) ----

    // Reads a whole text in the line format into this element; valid = the result.
    virtual bool parse(const ustring& text);
    // Reads one element from lines[index...]; advances index past it.
    virtual bool parse(const stringlist& lines, int32_t& index);
    // The lines of a text in the line format.
    static stringlist split_lines(const ustring& text);
    // Appends the first len bytes as one line, its trailing white space removed (never its first
    // byte); nothing when bytes is null, len <= 0 or the first byte is 0.
    static void add_line(stringlist& lines, const char* bytes, int32_t len);
    static stringlist split_lines_fallback(const ustring& text);

    // ---- data (fields in this order after the attribute table) ----

    std::vector<xml_messagep> children;  // document order; entries may be empty
    ustring value;                       // text content in stored form
    bool pool_names = true;              // share equal names within one parse
    bool line_format = false;            // text given to this element is in the line format
    ustring name;
    int32_t total = 0;                   // estimated size of the element's own markup
    bool valid = false;                  // result of the last parse
    ustring ticket;                      // session-ticket text of the last parsed text
    bool check_ticket = true;            // take a session ticket out of parsed text

private:
    // An empty element without the room for one child that the public constructors reserve (the
    // parser sizes each element's children itself).
    enum bare_t { bare };
    explicit xml_message(bare_t) {}
    // A bare element in a block of the reader's open arena, whose attributes come from it too
    // (a bare element from the memory manager without an arena).
    static xml_message* make_bare(blockarena* arena);

    bool in_arena_ = false;  // this element is a block of the table's arena

    bool parse_lines_at(const stringlist& lines, int32_t& index, int depth, bool& too_deep);
    // Turns every chain of the attribute table (newest first) around, so that it holds its
    // attributes in the order they were added. The readers call it on an element they filled from
    // nothing: the writer walks chains from their heads, so attributes then come out in document
    // order and a written element read back writes the same text again. With the lock held.
    void chains_in_insertion_order();
    void flatten_elements_from(tassoc<ustring, xml_messagep>& target, bool warn,
                               const xml_messagep& self, int depth);
    static void write_element_at(const xml_message* element, std::string& out, bool recurse,
                                 std::string& indent, const char* line_end, bool indenting,
                                 int depth);
    xml_messagep copy_into_at(xml_messagep target, bool recurse, int depth);
    friend struct xml_walk;
};
