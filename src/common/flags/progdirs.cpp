// The program directories, the flag files read at start-up and the choice of the log file.
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "diag/debug.h"
#include "logs/output.h"
#include "flags/client_config_flags.h"
#include "flags/uapp.h"
#include "host/winpath.h"

namespace {

// The part of a path before its last '\' (empty without one).
ustring parent_of(const ustring& path) { return path.dirname(); }

// The last element of a path.
ustring last_element(const ustring& path) { return path.basename(); }

ustring join(const ustring& dir, const char* name) { return dir.empty() ? ustring(name) : dir.path_concat(name); }

// "%04d-%02d-%02d %02d:%02d:%02d" of local time with ':', '-' and '/' removed and blanks as '_'.
ustring compact_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    ustring s = ustring::format("%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                t.tm_hour, t.tm_min, t.tm_sec);
    std::string out;
    for (const char* p = s.c_str(); *p != 0; ++p) {
        if (*p == ':' || *p == '-' || *p == '/') continue;
        out += *p == ' ' ? '_' : *p;
    }
    return ustring(out);
}

}  // namespace

namespace {
// The log start of the user-message channel, unless a starter is installed.
client_config_flags::log_starter log_start() {
    if (client_config_flags::start_log != nullptr) return client_config_flags::start_log;
    if (output::current() == nullptr) return nullptr;
    return [](const ustring& path, bool redirect, bool temporary) {
        // The channel opens its file through the platform's name mapping: the Windows path as given.
        output* o = output::current();
        return o != nullptr && o->start_log(path, redirect, temporary);
    };
}
}  // namespace

ustring client_config_flags::homedir(const ustring& path) {
    if (!path.empty()) return path;
    ustring drive = winpath::getenv("HOMEDRIVE");
    ustring home = winpath::getenv("HOMEPATH");
    if (drive.empty() && home.empty()) return ustring();
    if (drive.empty()) return home.to_backslashes(true);
    if (home.empty()) return drive.to_backslashes(true);
    return drive.path_concat(home).to_backslashes(true);
}

bool client_config_flags::program_directories(const ustring& program_path, const ustring& home, ustring& bin,
                                              ustring& var, ustring& sys) {
    bin = home;
    var = join(home, ".quendeldata");
    ustring own = parent_of(program_path);
    if (own.empty() || strncasecmp(last_element(own).c_str(), "bin", 3) != 0) return false;
    ustring home2 = parent_of(own);
    bin = join(home2, "bin");
    var = join(home2, "var");
    sys = join(home2, "etc");
    return true;
}

bool client_config_flags::read_program_flagfile(int program) {
    if (ignoreconfig) return true;
    if (program >= 2 && !vardir.empty()) return parsefile(join(vardir, (uapp::toolname(program) + ".cmd").c_str()));
    return true;
}

bool client_config_flags::init(int program, int argc, const char* const* argv, bool setup_log) {
    program_id = program;
    for (const char* name : {"quendelonly", "uflagsdebug", "ignoreconfig", "version"})
        parse_command_line(argc, argv, name);
    if (version) ignoreconfig = true;
    parse_command_line(argc, argv, "sysdir");

    const ustring home = homedir(ustring());
    const ustring own_file = program_file.empty() ? winpath::program_path() : program_file;
    program_directories(own_file, home, bindir, vardir, sysdir);

    for (const char* name : {"pathmap", "case_sensitive", "allow_bcd_overwrite", "vardir"})
        if (find(name) != nullptr) parse_command_line(argc, argv, name);

    if (setup_log) setup_logfile(argc, argv);
    const bool log_was_empty = logfile.empty();
    if (version) return false;

    debug::log(debug::current(), "Config: VARDIR=%s, HOMEDIR=%s\n", vardir.c_str(), home.c_str());
    if (ignoreconfig) {
        user_message(3, "Ignoring config files");
        return true;
    }

    const ustring program_cmd = uapp::toolname(program) + ".cmd";
    bool any = false;
    if (!vardir.empty()) {
        // The client agent must survive a bad product flag file: its errors are counted only.
        const bool keep_exit = exit_on_error;
        if (program == uapp::tool_qvagent) exit_on_error = false;
        any |= parsefile(join(vardir, "quendel.cmd"));
        exit_on_error = keep_exit;
    }
    if (program != uapp::tool_qvagent && !home.empty()) any |= parsefile(join(home, "quendel.cmd"));
    if (program > 1 && !vardir.empty()) any |= parsefile(join(vardir, program_cmd.c_str()));
    if (program != uapp::tool_qvagent && !home.empty()) any |= parsefile(join(home, program_cmd.c_str()));

    log_starter starter = log_start();
    if (log_was_empty && !logfile.empty() && starter != nullptr) {
        if (starter(logfile, false, false) && version) user_message(3, "Logging to %s", logfile.c_str());
    }
    return any;
}

void client_config_flags::setup_logfile(int argc, const char* const* argv) {
    parse_command_line(argc, argv, "logfile");
    const ustring program = uapp::toolname(program_id);
    automatic_log = false;
    if (program_id == uapp::tool_qvtar && !is_given("logfile") && find("create") != nullptr) {
        parse_command_line(argc, argv, "create");
        if (is_given("create")) {
            ustring name = ustring::format("%s-%s-%05d.log", program.c_str(), compact_time_text().c_str(),
                                           static_cast<int>(::syscall(SYS_gettid)));
            logfile = join(vardir, name.c_str());
            automatic_log = true;
        }
    }
    if (logfile.empty() && is_given("logfile") && !program.empty()) logfile = join(vardir, (program + ".log").c_str());

    parse_command_line(argc, argv, "logtimeformat");
    parse_command_line(argc, argv, "logtimezone");
    if (debug* d = debug::current()) {
        d->time_format = logtimeformat;
        d->time_zone = logtimezone;
    }
    if (output* o = output::current()) o->set_time(logtimeformat, logtimezone);

    log_starter starter = log_start();
    if (logfile.empty() || starter == nullptr) return;
    if (!starter(logfile, !automatic_log, automatic_log)) {
        logfile.clear();
        return;
    }
    if (!automatic_log) user_message(3, "Logging to %s", logfile.c_str());
}
