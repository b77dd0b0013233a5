// Flag files: one flag per line, '#' starts a comment, entries may name the programs they are for.
//
// Lines are read whole up to a bound: a long value is never cut into a second flag, and a line or
// a file beyond its bound (an endless device, a file that is not text) is an error that ends the
// reading of that file, as is a read error; neither is taken for a complete file.
// Nesting is bounded by the context stack (one entry per open file), so a file that includes
// itself ends with an error at the limit instead of exhausting the stack, and the files read
// under the outermost one share its byte bound, so files that name one another many times over
// end early instead of being read an exponential number of times.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include "diag/debug.h"
#include "flags/uflags.h"
#include "strings/wchar_wrappers.h"

namespace {

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The line without its comment and the blanks around it.
ustring clean_line(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] == '#') {
            n = i;
            break;
        }
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\n' || p[n - 1] == '\r')) --n;
    size_t s = 0;
    while (s < n && (p[s] == ' ' || p[s] == '\t')) ++s;
    return ustring(p + s, static_cast<int>(n - s));
}

enum class line_read { line, end, too_long, failed };

// The next line of the file into out (with its line feed, when it has one), reading at most
// `limit` bytes of it.
line_read next_line(FILE* f, std::string& out, size_t limit) {
    out.clear();
    for (;;) {
        const int c = getc_unlocked(f);
        if (c == EOF) {
            if (std::ferror(f)) return line_read::failed;
            return out.empty() ? line_read::end : line_read::line;
        }
        if (out.size() >= limit) return line_read::too_long;
        out.push_back(static_cast<char>(c));
        if (c == '\n') return line_read::line;
    }
}

}  // namespace

bool uflags::parsefile(const ustring& path) {
    debug::log(debug::current(), "Looking for flag file \"%s\"", path.c_str());
    // The name goes through the platform's mapping of Windows paths.
    int fd = uopen(path, O_RDONLY);
    std::unique_ptr<FILE, file_closer> file(fd >= 0 ? fdopen(fd, "r") : nullptr);
    if (fd >= 0 && !file) ::close(fd);
    if (!file) {
        trace("flags: parsing file '%s' -- OPEN FAILED\n", path.c_str());
        return false;
    }
    trace("flags: parsing file '%s'\n", path.c_str());
    flag_message(3, 2, 0, ustring::format("Reading %s", path.c_str()));

    context.append("[" + path + "] ");
    // The context entry goes when reading ends, in every case.
    struct context_pop {
        stringlist& list;
        ~context_pop() { list.pop_back(); }
    } pop{context};

    if (context.size() > max_flagfile_depth) {
        error(ustring::format("Flag files nested more than %d deep", max_flagfile_depth));
        return false;
    }
    if (context.size() == 1) flagfile_bytes_read = 0;

    ustring record;
    std::string buf;
    int lineno = 0;
    bool first = true;
    uint64_t total = 0;
    line_read got;
    while ((got = next_line(file.get(), buf, max_flagfile_line)) == line_read::line) {
        total += buf.size();
        flagfile_bytes_read += buf.size();
        if (total > max_flagfile_bytes || flagfile_bytes_read > max_flagfile_bytes) break;
        const char* p = buf.data();
        size_t n = buf.size();
        if (first && n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
            static_cast<unsigned char>(p[2]) == 0xBF) {
            p += 3;
            n -= 3;
        }
        first = false;
        ustring line = clean_line(p, n);
        if (line.empty()) continue;
        ++lineno;
        current_names.clear();
        parse_arg(line, ustring(), true);
        for (const ustring& name : current_names) {
            int32_t count;
            baseflag* f = lookup(name, count);
            if (count == 0) continue;
            record += ustring::format(".cmd flag [%d]: %s%s=%s\n", lineno, name.bytelength() < 2 ? "-" : "--",
                                      name.c_str(), f->getvalue().c_str());
        }
    }
    const int read_errno = errno;
    debug::log(debug::current(), "uflags::parsefile  Printing flags from %s:\n%s", path.c_str(), record.c_str());
    if (!arguments.empty()) first_argument = arguments[0];
    if (got == line_read::too_long) {
        error(ustring::format("Flag file line %d is longer than %d bytes", lineno + 1, static_cast<int>(max_flagfile_line)));
        return false;
    }
    if (got == line_read::line) {
        if (total > max_flagfile_bytes)
            error(ustring::format("Flag file is larger than %d bytes", static_cast<int>(max_flagfile_bytes)));
        else
            error(ustring::format("Flag files read together are larger than %d bytes", static_cast<int>(max_flagfile_bytes)));
        return false;
    }
    if (got == line_read::failed) {
        error(ustring::format("Flag file could not be read: %s", std::strerror(read_errno)));
        return false;
    }
    return true;
}

bool uflags::match_tools(const ustring& text, int32_t& pos, ustring tool) {
    const char* p = text.c_str();
    int32_t n = text.bytelength();
    if (pos >= n || p[pos] != '[') return true;
    if (tool.empty()) tool = flag_program_name();
    trace("flags:    found toolname:%s.\n", tool.c_str());
    bool applies = false;
    int32_t i = pos + 1;
    for (;;) {
        bool reversed = i < n && p[i] == '!';
        if (reversed) ++i;
        int32_t start = i;
        while (i < n && p[i] != ',' && p[i] != ']') ++i;
        ustring item(p + start, i - start);
        trace("flags:    name:%s reverse:%d\n", item.c_str(), reversed ? 1 : 0);
        bool match = !tool.empty() && item.equal_nocase(tool);
        if (match != reversed) applies = true;
        if (i >= n) {
            // No closing ']': the entry is malformed and applies to no program.
            pos = n;
            trace("flags:    useflag:%d\n", 0);
            return false;
        }
        if (p[i++] == ']') break;
    }
    pos = i;
    trace("flags:    useflag:%d\n", applies ? 1 : 0);
    return applies;
}

stringlist uflags::flags_for_tool(const ustring& tool) {
    if (tool.equal_nocase("tool_none")) return deferred;
    stringlist out;
    for (const ustring& entry : deferred) {
        int32_t pos = 0;
        if (match_tools(entry, pos, tool)) out.append(entry);
    }
    return out;
}
