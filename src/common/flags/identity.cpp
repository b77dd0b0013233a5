#include "flags/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "flags/uapp.h"
#include "host/winpath.h"
#include "server/xml_message.h"

namespace client_identity {
namespace {

constexpr int max_line = 2047;

// A C stream on the Linux file behind a Windows path. Files written here are private to the
// owner (0600), also when they existed before with a wider mode.
FILE* open_file(const ustring& path, bool write) {
    std::string linux_path = winpath::to_linux(path);
    if (linux_path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    if (!write) return std::fopen(linux_path.c_str(), "rbe");
    int fd = ::open(linux_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return f;
}

// Writes text with every LF as CR LF (the platform's text mode).
bool put_text(FILE* f, const ustring& text) {
    for (const char* p = text.c_str(); *p != 0; ++p) {
        if (*p == '\n' && std::fputc('\r', f) == EOF) return false;
        if (std::fputc(*p, f) == EOF) return false;
    }
    return true;
}

bool finish(FILE* f, bool ok) { return std::fclose(f) == 0 && ok; }

// The common line reader: lines of at most 2047 bytes (a longer line is read in pieces), text
// from '#' on dropped, blanks, tabs, CR and LF trimmed at the end and blanks and tabs at the
// start, empty lines skipped; "" at the end of the file.
ustring read_line(FILE* f) {
    char buf[max_line + 1];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        if (char* hash = std::strchr(buf, '#')) *hash = 0;
        size_t n = std::strlen(buf);
        while (n > 0 && std::strchr(" \t\r\n", buf[n - 1]) != nullptr) --n;
        size_t start = 0;
        while (start < n && (buf[start] == ' ' || buf[start] == '\t')) ++start;
        if (start < n) return ustring(buf + start, static_cast<int>(n - start));
    }
    return ustring();
}

bool hex_only(const ustring& s) {
    for (const unsigned char* p = s.data(); *p != 0; ++p)
        if (!std::isxdigit(*p)) return false;
    return true;
}

// The ticket's root name right after its first character.
bool root_is(const ustring& ticket, const char* name) {
    return ticket.bytelength() > 1 && std::strncmp(ticket.c_str() + 1, name, std::strlen(name)) == 0;
}

bool is_file_path(const ustring& source) { return source.first_char() != '<' && source.first_char() != '@'; }

}  // namespace

bool write_cid(const ustring& server, const ustring& clientid, const ustring& dir,
               const ustring& serverid) {
    ustring path = dir.path_concat("cid.bin");
    user_message_indented(3, 3, "Writing CID '%s'", path.c_str());
    FILE* f = open_file(path, true);
    if (f == nullptr) {
        user_message(1, "Unable to create CID file \"%s\"", path.c_str());
        return false;
    }
    bool ok = put_text(f, ustring::format("%s\n%s\n%s\n", server.c_str(), clientid.c_str(), serverid.c_str()));
    if (!finish(f, ok)) {
        user_message(1, "Unable to create CID file \"%s\"", path.c_str());
        return false;
    }
    user_message(6, "clientid (cid) = \"%s\" written to \"%s\"", clientid.c_str(), path.c_str());
    return true;
}

bool read_cid(const ustring& vardir, ustring& server, ustring& clientid, ustring& serverid) {
    serverid.clear();
    ustring path = vardir.path_concat("cid.bin");
    user_message_indented(3, 3, "Reading CID '%s'", path.c_str());
    FILE* f = open_file(path, false);
    if (f == nullptr) {
        user_message_indented(3, 3, "Unable to open CID file %s", path.c_str());
        return false;
    }
    ustring a = read_line(f), b = read_line(f), c = read_line(f);
    std::fclose(f);
    if (!b.empty()) {
        if (server.empty()) server = a;
        clientid = b;
        if (!c.empty()) serverid = c;
    } else {
        clientid = a;
    }
    user_message_indented(3, 3, "CID = %s for \"%s\" (%s)", clientid.c_str(), server.c_str(), serverid.c_str());
    bool valid = !clientid.empty() && hex_only(clientid) && !server.contains_char(' ') &&
                 (serverid.empty() || hex_only(serverid));
    if (!valid) {
        user_message(0, "Corrupted local CID: id=\"%s\", hfsaddr=\"%s\", hfsid=\"%s\" read from \"%s\"",
                     clientid.c_str(), server.c_str(), serverid.c_str(), path.c_str());
        return false;
    }
    return true;
}

bool write_ticket(const ustring& path, const ustring& ticket, const ustring& hash) {
    user_message_indented(3, 3, "Writing session ticket '%s'", path.c_str());
    FILE* f = open_file(path, true);
    bool ok = f != nullptr && finish(f, put_text(f, ticket) && put_text(f, "\n") && put_text(f, hash));
    if (!ok) {
        user_message(1, "Cannot write ticket to disk file '%s'", path.c_str());
        return false;
    }
    user_message(3, "Session ticket written to '%s'", path.c_str());
    return true;
}

bool read_ticket(const ustring& source, ustring& ticket, ustring& hash, uint64_t& session_id,
                 bool keep) {
    debug* d = debug::current();
    if (source.first_char() == '<' && (root_is(source, "session-ticket") || root_is(source, "secure_st_connection"))) {
        ticket = source;
        user_message(6, "Session ticket received through the plug-in interface");
    } else if (source.first_char() == '@') {
        const char* rest = source.c_str();
        while (*rest == '@') ++rest;
        ustring encoded = ustring(rest).trim(2, ' ');
        if (!encoded.is_base64()) {
            user_message(1, "Session ticket is not in a valed base64 format.");
            return false;
        }
        ticket = encoded.from_base64();
    } else {
        user_message_indented(3, 3, "Reading session ticket '%s'", source.c_str());
        FILE* f = open_file(source, false);
        if (f == nullptr) {
            user_message(1, "Cannot read ticket from disk file '%s'", source.c_str());
            return false;
        }
        ticket = read_line(f);
        hash = read_line(f);
        std::fclose(f);
        user_message(6, "Session ticket read from '%s'", source.c_str());
    }

    if (root_is(ticket, "secure_st_connection")) {
        // Only the server layer can check a secure ticket; until it installs its parser a
        // well-formed text proves nothing, so the ticket is refused.
        if (secure_ticket == nullptr) {
            user_message(1, "A secure session ticket cannot be checked by this program");
            return false;
        }
        uint64_t id = session_id;
        const bool valid = secure_ticket(ticket, id);
        if (!keep) session_id = id;
        if (!valid) return false;
    } else {
        xml_messagep m(new xml_message());
        if (ticket.empty() || !m->parse(ticket.c_str(), true) || m->getname().empty()) {
            if (is_file_path(source))
                user_message(1, "The session ticket received from the management service is malformed (read from '%s')",
                             source.c_str());
            else
                user_message(1, "The session ticket received from the management service is malformed");
            return false;
        }
        if (keep) {
            debug::log(d, "client_config_flags::read_ticket id overwritten by flags");
        } else {
            ustring id = m->getattr("id");
            char* end = nullptr;
            uint64_t v = id.empty() ? 0 : std::strtoull(id.c_str(), &end, 10);
            session_id = (end != nullptr && *end == 0 && std::isdigit(id.first_char())) ? v : 0;
        }
    }

    if (!hash.empty()) {
        if (hash.bytelength() != 40) {
            user_message(1, "Wrong hash size=%d", hash.bytelength());
            return false;
        }
        debug::log(d, "client_config_flags::read_ticket sessionidxxx:%s", ustring::from_uint64(session_id).c_str());
        return true;
    }
    debug::log(d, "client_config_flags::read_ticket new secure ST format");
    return true;
}

}  // namespace client_identity
