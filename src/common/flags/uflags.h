// uflags: the flag table of a program, and uflags_ext, the table with help groups.
//
// A table class derived from uflags declares the program's settings as members; its constructor
// creates one flag per option (from one declarative table of rows walked by one loop), binds it
// to a member and registers it under its name and aliases. The table then fills the members from
// its sources in the order they are parsed: single flags picked from the command line, flag files,
// the whole command line, strings, file handles and XML flag documents. A later value replaces an
// earlier one (list flags collect).
//
// Names match case-sensitively; any unique prefix of a name is accepted. Every flag error goes
// through uflags::error (one message per refused value, the variable keeps its value); with exit
// on error set (the default) the first error ends the process with EXIT_BAD_FLAGS.
//
// Secrets: values of secret flags (hiddenstringflag) are masked in the given text, the command
// line, the flag-file trace, the parse trace (UFLAGS_DEBUG) and the XML form; an XML document that
// carries a secret flag's mask leaves that flag's value alone.
//
// Threads: a table is built and parsed on the thread that starts the program, before workers
// exist; later only its members are read. No lock guards the map or the lists. Tables are plain
// objects: tests build and destroy as many as they like.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flags/baseflag.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class fileref;
class xml_message;
class xml_messagep;

class uflags {
public:
    QV_TAGGED_NEW("uflags")

    uflags();
    virtual ~uflags();
    uflags(const uflags&) = delete;
    uflags& operator=(const uflags&) = delete;

    // ---- virtual operations ----

    // Registers flag under its name (the table takes one reference); a non-empty environment
    // variable of env_name (any case) is applied at once, without marking the flag given.
    virtual void addflag(baseflag* flag, const ustring& env_name = ustring());
    // Prints the text and a line feed on standard output.
    virtual void print_line(const ustring& text);
    // Reports a flag error (or, with the client table's downgrade switch, a warning).
    virtual void error(const ustring& message);
    virtual void before_help_list() {}
    virtual void after_help_list() {}
    // Parses argv[1..argc-1]; acts on the help flags afterwards. Always true.
    virtual bool parse_command_line(int argc, const char* const* argv, const ustring& lookfor);
    // Reads a flag file; false when it cannot be opened or is nested too deeply.
    virtual bool parsefile(const ustring& path);
    // Applies every line of the handle's contents; false for an empty handle.
    virtual bool parse_fileref(fileref file);
    // Applies the pieces of text split at sep; false for an empty text.
    virtual bool parse_string(const ustring& text, char sep);
    // One argument of any source; see the command-line syntax in uflags.cpp.
    virtual bool parse_arg(const ustring& arg, const ustring& lookfor, bool keep_plain);
    // Applies a list of `flag` elements (attributes name and value).
    virtual bool parse_xml(const std::vector<xml_messagep>& flags);
    virtual bool parse_xml_file(const ustring& path);
    // The full listing (text or XML); ends the process with EXIT_BAD_FLAGS when exit after
    // help is set.
    virtual void help(bool as_xml);
    // The one-paragraph synopsis; ends the process with 0 when exit after help is set.
    virtual void usage_line();

    // ---- lookups and setting ----

    void addalias(baseflag* flag, const ustring& alias);
    // The flag of a name (exact, or unique prefix); count: 0 unknown, 1 unique, more ambiguous
    // (the result is then the last match).
    baseflag* lookup(const ustring& name, int32_t& count) const;
    // The flag registered exactly under one letter, the number of such entries in count.
    baseflag* lookup_letter(char letter, int32_t& count) const;
    // The flag of a name when unique, else null.
    baseflag* find(const ustring& name) const;

    bool set_by_name(const ustring& name, const ustring& value, const ustring& lookfor);
    bool set_by_letter(char letter, const ustring& value, const ustring& lookfor);
    bool set_value(baseflag* flag, const ustring& value, bool record, char letter);
    bool is_given(const ustring& name) const;
    bool mark_given(const ustring& name);
    void set_instance(int n) { instance = n; }
    // Program name and given text joined with one blank.
    ustring command_line() const;

    // ---- flag files ----

    // Whether the entry at text[pos] (after its "--") is for tool (empty: the program of the
    // user-message channel); pos moves past the tool list.
    bool match_tools(const ustring& text, int32_t& pos, ustring tool);
    stringlist flags_for_tool(const ustring& tool);

    // ---- other forms ----

    // Flags as flag-file lines ("--name=value\n" for each flag whose help value is not empty);
    // makes a memory file when the handle holds none.
    void write_flags(fileref& file);
    // A root element with one `flag` child per flag (given_only: flags given only).
    xml_messagep flags_to_xml(const ustring& root, int pidnum, bool given_only);
    // Whether some flag that name (without dashes, or a unique prefix, or a letter) may select is
    // secret: the sources that trace flag texts of their own mask such values.
    bool may_be_secret(const ustring& name) const;
    // The XML help: "directives" with every flag's name, id, type, value, desc and order.
    xml_messagep directives();
    xml_messagep to_xml(const ustring& root, bool help_values);
    // The lines of the text listing (without ending the process).
    void help_listing();

    // The flags of the map, once each in name order.
    std::vector<baseflag*> flag_list() const;
    // Whether a flag is shown at the current help level.
    bool listed(const baseflag* flag) const { return help_level == 0 || flag->level <= help_level; }

    // Ends the process with one of the system's exit codes (mapped to the process status).
    [[noreturn]] static void end_process(uint32_t code);

    // ---- members ----

    bool help_ = false;    // the flag "help"
    bool helpx = false;
    bool helpxml = false;
    bool usage = false;
    ustring memman;
    ustring memmantrigger;
    stringlist given_names;     // primary names of the flags set, in order
    stringlist arguments;       // plain arguments, in order
    ustring first_argument;
    ustring given_text;         // the flags and arguments given, as one command line
    ustring program_name;
    ustring usage_text;         // printed instead of the usage line of the listing
    int help_level = 9;
    bool exit_on_error = true;
    bool exit_after_help = true;
    bool field_engineering = true;
    bool collapse = true;
    bool keep_arguments = false;
    int error_count = 0;
    int instance = 0;
    stringlist current_names;   // names the argument being parsed named
    flagmap fmap;
    std::string letter_queue;   // one-letter flags waiting for their value, front first
    ustring flag_file;
    stringlist context;         // "[path] " per open flag file, innermost last
    stringlist deferred;        // entries meant for other programs
    bool convert_arguments = false;
    int trace_level = 0;

    // Most flag files open at once.
    static constexpr int max_flagfile_depth = 10;
    // Longest line and largest file a flag file may have (a flag file is a few lines of text; an
    // endless source such as a device must end in an error, not in exhausted memory).
    static constexpr size_t max_flagfile_line = 1 << 20;
    static constexpr uint64_t max_flagfile_bytes = 16u << 20;
    // Bytes read so far by the outermost flag file being read and every file it names, which
    // share max_flagfile_bytes: files that name one another many times over (each level reading
    // the next several times) end at the bound of one large file, not after exponential work.
    uint64_t flagfile_bytes_read = 0;

protected:
    // Hooks of the client table's debug words: errors reported as warnings (x10 bit 0x200) and
    // plain arguments left without hexadecimal decoding (x15 bit 0x800).
    virtual bool errors_are_warnings() const { return false; }
    virtual bool keep_hex_arguments() const { return false; }

    // Trace output ("flags: ..." lines) while the trace level is not 0.
    void trace(const char* fmt, ...) const;
    // The argument with the value of a secret flag masked, for trace lines.
    ustring masked_arg(const ustring& arg, bool plain) const;
private:
    bool parse_arg_worker(ustring arg, ustring lookfor, bool keep_plain);
    void drop_entry_refs();
};

// The table with help groups and tool numbers (the base of the client table).
class uflags_ext : public uflags {
public:
    QV_TAGGED_NEW("uflags_ext")

    // Help-group bits.
    enum : int {
        group_common = 1,
        group_account = 2,
        group_browse = 4,
        group_backup = 8,
        group_restore = 16,
        group_logging = 32,
    };

    uflags_ext() = default;
    ~uflags_ext() override;

    using uflags::addflag;
    // Stores the record (groups, [tool]) under the flag's name, then registers the flag.
    void addflag(baseflag* flag, const ustring& env_name, int groups, int tool);
    // Gives the flag of name the record (common, [1]).
    void add_common(const ustring& name);
    bool add_tool(baseflag* flag, int tool);
    int sections_of(const baseflag* flag);
    bool is_common(const baseflag* flag);
    // Removes the name's record and map entries (any case), dropping their references.
    bool remove_flag(const ustring& name);
    void select_tool_flags(int tool);
    std::vector<baseflag*>& tool_flags(int tool);
    // The lines of one help group; true when one was printed.
    bool print(int group_mask, bool common_pass);
    // The operation help of a plug-in.
    virtual void print_help(bool with_operation);

    // The running program's name and tool number, for the operation help (set by the
    // application frame).
    ustring app_name;
    int app_tool = 1;

    std::vector<baseflag*> tool_supported_flags;

private:
    flaginfop record_of(const baseflag* flag);
    flaginfomap* info_ = nullptr;
};

// The one way flag messages reach the operator: the user-message channel (class 1 error, 2
// warning, 3 info, with the level given) once the process has one, else the debug context.
// Answers false when neither exists (the caller then prints on standard error).
bool flag_message(int msgclass, int level, unsigned code, const ustring& text);
// The program name of the user-message channel (the debug context's until the channel exists).
ustring flag_program_name();
