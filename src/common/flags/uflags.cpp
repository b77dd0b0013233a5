// The flag table: registration, lookups, the error report and argument parsing.
//
// Accepted forms of one argument (every source comes through parse_arg):
//   #...              a comment
//   --name            the flag without a value ("" to its setvalue)
//   --name=value      the flag with a value (everything after the first '=')
//   --name:N[=value]  only for the table whose instance is N
//   --[tool,!tool]... only for the listed programs; kept aside otherwise
//   -abc              one-letter flags; a letter that needs a value takes the next plain argument
//   -x value          (one argument) the letter x with the value after the blank
//   word              a plain argument
// Values "@hexdigits@" of plain arguments and of --label are decoded to their bytes.
#include "flags/uflags.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"
#include "logs/output.h"
#include "flags/flagclasses.h"
#include "host/winpath.h"
#include "server/xml_message.h"
#include "util/exitcodes.h"

namespace {

// The first n bytes (substr reads n == 0 as "to the end").
ustring head(const ustring& s, int32_t n) { return ustring(s.c_str(), n); }

// The byte at i, 0 past the end.
unsigned byte_at(const ustring& s, int32_t i) { return i >= 0 && i < s.bytelength() ? s.data()[i] : 0u; }

// The generic flags of every program, registered in this order.
enum class generic_kind { boolean, text, level, path };

struct generic_row {
    generic_kind kind;
    const char* name;
    const char* help;
    int level;
    const char* placeholder;  // null: the class's own
    bool uflags::*flag;
    ustring uflags::*text;
    int uflags::*number;
    const char* aliases[2];
};

const generic_row generic_flags[] = {
    {generic_kind::boolean, "help", "Print this message.", 0, nullptr, &uflags::help_, nullptr, nullptr,
     {"he", "hel"}},
    {generic_kind::boolean, "helpxml", "Print this message in XML.", 13, nullptr, &uflags::helpxml, nullptr,
     nullptr, {}},
    {generic_kind::boolean, "helpx", "Print help including extended flags.", 13, nullptr, &uflags::helpx, nullptr,
     nullptr, {}},
    {generic_kind::boolean, "usage", "Print a list of available flags. Flag descriptions are not included.", 0,
     nullptr, &uflags::usage, nullptr, nullptr, {}},
    {generic_kind::text, "memman", "Memory debugging mode.", 13, nullptr, nullptr, &uflags::memman, nullptr, {}},
    {generic_kind::level, "uflagsdebug", "Debug flag parsing.", 20, nullptr, nullptr, nullptr,
     &uflags::trace_level, {}},
    {generic_kind::path, "flagfile", "Specify a file that contains a list of options.", 2, "FILE", nullptr,
     &uflags::flag_file, nullptr, {}},
    {generic_kind::text, "memmantrigger", "Extra memory debugging mode.", 13, nullptr, nullptr,
     &uflags::memmantrigger, nullptr, {}},
};

}  // namespace

// ---- the channel of flag messages ----

bool flag_message(int msgclass, int level, unsigned code, const ustring& text) {
    // The text is handed on as an argument, never as a format: a value may hold '%'.
    ustring fmt = code != 0 ? ustring::format("<%u>%%s", code) : ustring("%s");
    if (output* o = output::current()) {
        o->message_indented(msgclass, level, fmt.c_str(), text.c_str());
        return true;
    }
    // Before the channel exists the debug context carries the message with its code.
    debug* d = debug::current();
    if (d == nullptr) return false;
    switch (msgclass) {
        case 0:
        case 1: debug::error(d, fmt.c_str(), text.c_str()); break;
        case 2: debug::warning(d, fmt.c_str(), text.c_str()); break;
        default: debug::info(d, fmt.c_str(), text.c_str()); break;
    }
    return true;
}

ustring flag_program_name() {
    if (output* o = output::current()) return o->program_name();
    debug* d = debug::current();
    return d != nullptr ? d->program_name() : ustring();
}

// ---- construction and teardown ----

uflags::uflags() {
    for (const generic_row& row : generic_flags) {
        baseflag* f = nullptr;
        switch (row.kind) {
            case generic_kind::boolean: f = new boolflag(&(this->*row.flag), row.name, row.help, row.level, false); break;
            case generic_kind::text: f = new stringflag(&(this->*row.text), row.name, row.help, row.level, ustring()); break;
            case generic_kind::level: f = new levelflag(&(this->*row.number), row.name, row.help, row.level); break;
            case generic_kind::path: f = new pathflag(&(this->*row.text), row.name, row.help, row.level, ustring()); break;
        }
        if (row.placeholder != nullptr) f->placeholder = row.placeholder;
        addflag(f, ustring());
        for (const char* alias : row.aliases)
            if (alias != nullptr) addalias(f, alias);
    }
    ustring env = winpath::getenv("UFLAGS_DEBUG");
    trace_level = std::isdigit(static_cast<unsigned char>(env.first_char())) ? std::atoi(env.c_str()) : 0;
}

uflags::~uflags() { drop_entry_refs(); }

void uflags::drop_entry_refs() {
    // One reference per entry, aliases included: a flag goes with its last entry.
    std::vector<baseflag*> all;
    fmap.collect(all, true);
    fmap.clear();
    for (baseflag* f : all) f->delref();
}

void uflags::addflag(baseflag* flag, const ustring& env_name) {
    baseflag* old = fmap.find_equal(flag->name);
    if (fmap.insert(flag->name, flag, false)) std::fprintf(stderr, "ERROR: Found duplicate flag '%s'\n", flag->name.c_str());
    flag->addref();
    // The replaced entry's reference goes with it.
    if (old != nullptr) old->delref();
    flag->setfromenv(env_name, this);
}

void uflags::addalias(baseflag* flag, const ustring& alias) {
    baseflag* old = fmap.find_equal(alias);
    fmap.insert(alias, flag, true);
    flag->addref();
    if (old != nullptr) old->delref();
    flag->names += ", ";
    flag->names += alias.bytelength() == 1 ? "-" : "--";
    flag->names += alias;
}

// ---- lookups ----

baseflag* uflags::lookup(const ustring& name, int32_t& count) const { return fmap.find_prefix(name, count); }

baseflag* uflags::lookup_letter(char letter, int32_t& count) const {
    baseflag* f = fmap.find_equal(ustring(&letter, 1));
    count = f != nullptr ? 1 : 0;
    return f;
}

baseflag* uflags::find(const ustring& name) const {
    int32_t count;
    baseflag* f = lookup(name, count);
    return count == 1 ? f : nullptr;
}

std::vector<baseflag*> uflags::flag_list() const {
    std::vector<baseflag*> v;
    fmap.collect(v, false);
    return v;
}

bool uflags::is_given(const ustring& name) const {
    baseflag* f = find(name);
    return f != nullptr && f->given;
}

bool uflags::mark_given(const ustring& name) {
    int32_t count;
    baseflag* f = lookup(name, count);
    if (count == 0) return false;
    f->given = true;
    return true;
}

ustring uflags::command_line() const {
    if (program_name.last_char() == ' ' || given_text.first_char() == ' ') return program_name + given_text;
    return ustring::concat_sep(program_name, given_text, ' ');
}

// ---- reports ----

void uflags::print_line(const ustring& text) {
    std::fwrite(text.c_str(), 1, static_cast<size_t>(text.bytelength()), stdout);
    std::fputc('\n', stdout);
}

void uflags::error(const ustring& message) {
    ustring prefix = context.join(' ');
    bool warning = errors_are_warnings();
    print_line(ustring::format("%s: %s%s", warning ? "Warning" : "Error", prefix.c_str(), message.c_str()));
    ustring text = prefix + message;
    if (!flag_message(warning ? 2 : 1, 1, 5062, text)) std::fprintf(stderr, "%s\n", text.c_str());
    if (warning) return;
    ++error_count;
    if (exit_on_error) end_process(EXIT_BAD_FLAGS);
}

void uflags::end_process(uint32_t code) {
    std::fflush(stdout);
    exit_with_code(code);
}

void uflags::trace(const char* fmt, ...) const {
    if (trace_level == 0) return;
    va_list ap;
    va_start(ap, fmt);
    ustring line = ustring::sprintfva(fmt, ap);
    va_end(ap);
    std::fwrite(line.c_str(), 1, static_cast<size_t>(line.bytelength()), stdout);
}

bool uflags::may_be_secret(const ustring& name) const {
    // Any flag the name may select: an unknown or ambiguous name still must not show a secret.
    bool secret = false;
    const char* want = name.c_str();
    size_t n = static_cast<size_t>(name.text_length());
    if (n >= 3 && want[n - 2] == ':' && std::isdigit(static_cast<unsigned char>(want[n - 1]))) n -= 2;
    fmap.for_each([&](const ustring& entry, baseflag* flag, bool) {
        if (!secret && flag->issecret() && std::strncmp(entry.c_str(), want, n) == 0) secret = true;
    });
    return secret;
}

ustring uflags::masked_arg(const ustring& arg, bool plain) const {
    if (trace_level == 0) return arg;
    if (plain) {
        if (letter_queue.empty()) return arg;
        return may_be_secret(ustring(&letter_queue.front(), 1)) ? ustring(flag_secret_mask) : arg;
    }
    if (arg.first_char() != '-') return arg;
    if (byte_at(arg, 1) == '-') {
        int32_t eq = arg.findchar(0, '=');
        if (eq < 0) return arg;
        ustring name = head(arg, eq).substr(2);
        int32_t close = name.findchar(0, ']');
        if (name.first_char() == '[' && close >= 0) name = name.substr(static_cast<unsigned>(close + 1));
        return may_be_secret(name) ? head(arg, eq + 1) + flag_secret_mask : arg;
    }
    // A letter group: the text after "-x " is the value of the letter x.
    for (int32_t i = 1; i + 1 < arg.bytelength(); ++i) {
        char letter = static_cast<char>(byte_at(arg, i));
        if (byte_at(arg, i + 1) != ' ') continue;
        if (may_be_secret(ustring(&letter, 1))) return head(arg, i + 2) + flag_secret_mask;
        break;
    }
    return arg;
}

// ---- parsing ----

bool uflags::parse_command_line(int argc, const char* const* argv, const ustring& lookfor) {
    trace("flags: parsing command line lookfor='%s'\n", lookfor.c_str());
    if (argc > 0) program_name = argv[0];
    for (int i = 1; i < argc; ++i) parse_arg(argv[i], lookfor, true);
    if (helpx) help_level = 19;
    // Field engineering shows everything up to level 29, with or without --helpx.
    if (field_engineering) help_level = 29;
    if (usage) {
        usage = false;
        usage_line();
        usage = true;
    }
    if (help_ || helpxml) {
        help_ = false;
        help(helpxml);
        help_ = true;
    }
    if (helpx) {
        helpx = false;
        help(false);
        helpx = true;
    }
    if (!arguments.empty()) first_argument = arguments[0];
    return true;
}

bool uflags::parse_arg(const ustring& arg, const ustring& lookfor, bool keep_plain) {
    return parse_arg_worker(arg, lookfor, keep_plain);
}

bool uflags::parse_arg_worker(ustring arg, ustring lookfor, bool keep_plain) {
    bool plain = arg.first_char() != '-' && arg.first_char() != '#';
    trace("flags:   parse \"%s\" lookfor=\"%s\".\n", masked_arg(arg, plain).c_str(), lookfor.c_str());
    if (arg.first_char() == '#') return true;

    if (arg.first_char() == '-' && byte_at(arg, 1) == '-') {
        ustring rest = arg.substr(2);
        if (rest.first_char() == '[') {
            int32_t pos = 0;
            if (!match_tools(rest, pos, ustring())) {
                if (lookfor.empty()) deferred.append(rest);
                return false;
            }
            rest = rest.substr(static_cast<unsigned>(pos));
        }
        int32_t eq = rest.findchar(0, '=');
        if (eq < 0) {
            trace("flags:      novalue '%s'\n", rest.c_str());
            current_names.append(rest);
            return set_by_name(rest, ustring(), lookfor);
        }
        ustring name = head(rest, eq);
        ustring value = rest.substr(static_cast<unsigned>(eq + 1));
        trace("flags:      value '%s' = '%s'\n", name.c_str(), may_be_secret(name) ? flag_secret_mask : value.c_str());
        current_names.append(name);
        if (name.equal_nocase("label")) {
            value = xml_message::decode_hexvalue(value);
            name = "label";
        }
        return set_by_name(name, value, lookfor);
    }

    if (arg.first_char() == '-') {
        int32_t n = arg.bytelength();
        for (int32_t i = 1; i < n; ++i) {
            char letter = static_cast<char>(byte_at(arg, i));
            current_names.append(ustring(&letter, 1));
            if (i + 1 < n && byte_at(arg, i + 1) == ' ') return set_by_letter(letter, arg.substr(static_cast<unsigned>(i + 2)), lookfor);
            if (set_by_letter(letter, ustring(), lookfor)) {
                letter_queue.push_back(letter);
                return true;
            }
        }
        return false;
    }

    ustring decoded = keep_hex_arguments() ? arg : xml_message::decode_hexvalue(arg);
    if (!letter_queue.empty()) {
        char letter = letter_queue.front();
        letter_queue.erase(0, 1);
        return set_by_letter(letter, decoded, lookfor);
    }
    if (!keep_plain || !lookfor.empty()) return false;
    trace("flags:    *pushing arg %s '%s' (collapse:%d)\n", arg.c_str(), decoded.c_str(), collapse ? 1 : 0);
    ustring stored = convert_arguments && !keep_arguments ? decoded.to_backslashes(collapse) : decoded;
    arguments.append(stored);
    if (!given_text.empty()) given_text += ' ';
    given_text += stored.quote_if_blank();
    return true;
}

bool uflags::set_by_name(const ustring& name_in, const ustring& value, const ustring& lookfor) {
    trace("flags:       set name '%s' = val '%s'   lookfor='%s'\n", name_in.c_str(),
          may_be_secret(name_in) ? flag_secret_mask : value.c_str(), lookfor.c_str());
    ustring name = name_in;
    int inst = 0;
    int32_t n = name.bytelength();
    if (n >= 3 && byte_at(name, n - 2) == ':' && std::isdigit(static_cast<int>(byte_at(name, n - 1)))) {
        inst = static_cast<int>(byte_at(name, n - 1)) - '0';
        name = head(name, n - 2);
    }
    int32_t count;
    baseflag* f = lookup(name, count);
    if (count == 1) {
        if (!lookfor.empty() && f->name.differs_nocase(lookfor)) {
            trace("flags:       --skipping flag %s != %s\n", f->name.c_str(), lookfor.c_str());
            return true;
        }
        if (inst != instance) return true;
        return set_value(f, value, lookfor.empty(), 0);
    }
    if (lookfor.empty())
        error(ustring::format(count > 1 ? "Flag is ambiguous: \"--%s\"" : "Invalid flag: \"--%s\"", name.c_str()));
    return false;
}

bool uflags::set_by_letter(char letter, const ustring& value, const ustring& lookfor) {
    trace("flags:       set name_abbrev '%c' = val '%s'  lookfor='%s'\n", letter,
          may_be_secret(ustring(&letter, 1)) ? flag_secret_mask : value.c_str(), lookfor.c_str());
    int32_t count;
    baseflag* f = lookup_letter(letter, count);
    if (count == 1) {
        if (!lookfor.empty() && f->name.differs_nocase(lookfor)) return f->needsvalue();
        return set_value(f, value, lookfor.empty(), letter);
    }
    if (lookfor.empty())
        error(ustring::format(count > 1 ? "Flag is ambiguous: '-%c'" : "Invalid flag: '-%c'", letter));
    return false;
}

bool uflags::set_value(baseflag* flag, const ustring& value_in, bool record, char letter) {
    ustring value = value_in;
    if (value.first_char() == '"' && byte_at(value, 1) == '"')
        value = ustring();
    else if (value.first_char() == '"' || value.first_char() == '\'')
        value = value.trim(2, static_cast<char>(value.first_char()));

    flag->given = true;
    flag->setvalue(value, this);
    given_names.append(flag->name);

    if (record) {
        if (!given_text.empty()) given_text += ' ';
        given_text += letter != 0 ? ustring::format("-%c", letter) : "--" + flag->name;
        if (!value.empty()) {
            given_text += letter != 0 ? ' ' : '=';
            given_text += (flag->issecret() ? flag->getvalue() : value).quote_if_blank();
        }
    }

    if (flag->name.equal_nocase("flagfile")) {
        trace("flags:          setval parsing \"%s\"\n", value_in.c_str());
        if (!parsefile(flag->getvalue())) {
            ++error_count;
            error(ustring::format("Error occurred reading flagfile \"%s\".", value_in.c_str()));
        }
        trace("flags: DONE    parsing \"%s\"\n", value_in.c_str());
    }
    return letter != 0 ? flag->needsvalue() : true;
}
