#include "app/hypervvss_app.h"

#include <strings.h>

#include <cstdio>
#include <exception>

#include <memory>

#include "ctl/ctl_mask.h"
#include "ctl/ctl_table.h"
#include "framework/ctl_callhome.h"
#include "framework/hypervvss_ctl_sup.h"
#include "diag/debug.h"
#include "diag/uexception.h"
#include "flags/subwid.h"
#include "logs/output.h"
#include "net/netsys.h"
#include "net/sock.h"
#include "strings/wchar_wrappers.h"
#include "util/exitcodes.h"

namespace {

void trace(const char* fmt, const char* a, int b, const char* c) { debug::log(debug::current(), fmt, a, b, c); }

}  // namespace

// ---- argument masking ----

ustring masked_argument(const uflags& table, int argc, const char* const* argv, int i) {
    if (i < 0 || i >= argc || argv[i] == nullptr) return ustring();
    const ustring arg = argv[i];
    const char* s = argv[i];
    auto secret_letter = [&](char letter) {
        int32_t count = 0;
        baseflag* f = table.lookup_letter(letter, count);
        return count == 1 && f != nullptr && f->issecret();
    };
    if (s[0] == '-' && s[1] == '-') {
        const char* name = s + 2;
        if (*name == '[') {
            const char* close = strchr(name, ']');
            if (close != nullptr) name = close + 1;
        }
        const char* eq = strchr(name, '=');
        if (eq == nullptr) return arg;
        const ustring bare(name, static_cast<int>(eq - name));
        if (!table.may_be_secret(bare)) return arg;
        return ustring(s, static_cast<int>(eq - s) + 1) + ctl_mask::password_mask;
    }
    if (s[0] == '-' && s[1] != 0) {
        // "-L value" in one argument.
        if (s[2] == ' ' && secret_letter(s[1])) return ustring(s, 3) + ctl_mask::password_mask;
        return arg;
    }
    // A plain argument after a letter group: the value of its last letter.
    if (i > 0 && argv[i - 1] != nullptr) {
        const char* p = argv[i - 1];
        const size_t n = strlen(p);
        if (n >= 2 && p[0] == '-' && p[1] != '-' && strchr(p, ' ') == nullptr && secret_letter(p[n - 1]))
            return ctl_mask::password_mask;
    }
    return arg;
}

// ---- the application ----

hypervvss_config_flags& hypervvss_flags() {
    // Lives to the end of the process: threads of the run may read it during exit.
    static hypervvss_config_flags* flags = new hypervvss_config_flags;
    return *flags;
}

hypervvss_app::hypervvss_app(int argc, char** argv, hypervvss_config_flags& flags)
    : uapp_staged(tool_qvhypervvss, versioninfo::kind_product, argc, argv), flags_(flags) {
    setup_from(nullptr, versioninfo::kind_product);
    // An interrupt starts termination with EXIT_ABORT and sets the cancel event.
    install_cancel_handler();
    for (int cls = 0; cls < 8; ++cls) channel_modes::set_class_level(cls, cls <= 4 ? 1 : 0);
    flags_.app_name = program_name();
    flags_.app_tool = tool_qvhypervvss;
    flags_.set_plugin_defaults();
    // The secret flags of this table are masked in every log line that shows flags.
    ctl_mask::set_flag_table(&flags_);
    flags_.init(tool_qvhypervvss, argc, argv, true);
    flags_.parse_command_line(argc, argv, ustring());
    trace("===> %s %d %s", "hypervvss_app::hypervvss_app", __LINE__, "");
    trace("<=== %s %d %s", "hypervvss_app::hypervvss_app", __LINE__, "");
}

hypervvss_app::~hypervvss_app() {
    remove_cancel_handler();
    const uflags* mine = &flags_;
    if (ctl_mask::flag_table() == mine) ctl_mask::set_flag_table(nullptr);
}

void hypervvss_app::terminate() {
    trace("===> %s %d %s", "hypervvss_app::terminate", __LINE__, "");
    terminate_requested_ = true;
    trace("<=== %s %d %s", "hypervvss_app::terminate", __LINE__, "");
}

uint32_t hypervvss_app::run() {
    trace("===> %s %d %s", "hypervvss_app::run", __LINE__, "");
    if (flags_.hostname.empty()) flags_.hostname = netsys::currhostname();
    user_message(5, "bindir:'%s'", flags_.bindir.c_str());
    user_message(5, "vardir:'%s'", flags_.vardir.c_str());
    user_message(5, "sysdir:'%s'", flags_.sysdir.c_str());
    user_message(5, "hostname:'%s'", flags_.hostname.c_str());
    user_message(3, "argc = %d", argc());
    for (int i = 0; i < argc(); ++i)
        user_message(3, "argv[%d]=%s", i, masked_argument(flags_, argc(), argv(), i).c_str());
    user_message(5, "cid:%s", flags_.clientid.c_str());

    const subwid sw(ustring(flags_.ctlinterface.c_str()));
    const widtype wid(sw.wid, sw.seqnum);
    const pidtype pid(hyperv_plugin_number);
    // The supervisor (with its queues), then the call-home connection sharing those queues:
    // what the supervisor posts goes to the agent, what the agent sends reaches the supervisor.
    ctl_table table;
    hypervvss_ctl_supp sup = hypervvss_ctl_sup::create_and_start_sup(pid, wid, &flags_, &table);
    ctl_statep state(new ctl_state(cidset(flags_.clientid), pid, wid, ustring(), table.get_sup_sendq(),
                                   table.get_sup_recvq()));
    std::unique_ptr<ctl_callhome> callhome = std::make_unique<ctl_callhome>(
        &table, state, ipaddr(ustring("127.0.0.1"), static_cast<uint32_t>(flags_.ctlcallport)), flags_.ctlinterface);
    uint32_t result = EXIT_MISC;
    if (sup) {
        debug::log(debug::current(), "hypervvss_app::run waiting on sup object.");
        sup->wait();
        result = sup->exit_code();
    } else {
        debug::log(debug::current(), "hypervvss_app::run empty sup object!");
    }
    callhome->terminate();
    debug::log(debug::current(), "hypervvss_app::run back from callhome object terminate.");
    callhome.reset();
    state.release();
    table.terminate_sup();
    sup.release();
    debug::log(debug::current(), "<=== %s %d return code =%d.", "hypervvss_app::run", __LINE__, static_cast<int>(result));
    return result;
}

// ---- the main routine ----

uint32_t mainapp(int argc, char** argv) { return mainapp(argc, argv, hypervvss_flags()); }

uint32_t mainapp(int argc, char** argv, hypervvss_config_flags& flags) {
    hypervvss_app app(argc, argv, flags);
    trace("===> %s %d %s", "mainapp", __LINE__, "");

    if (flags.version) {
        // The program's own version record: the build and this program's name.
        const versioninfo v(app.program_name());
        if (flags.format.equal_nocase("xml")) {
            xml_messagep x = v.to_xml();
            std::string text;
            xml_message::write_element(x.get(), text, true, ustring(), "\n", true);
            user_message(4, "%s\n", text.c_str());
        } else {
            user_message(4, "%s\n", v.report().c_str());
        }
        return EXIT_OK;
    }

    debug::log(debug::current(), "Run: %s", ctl_mask::masked_flag_string(flags.command_line()).c_str());
    if (sock::libinit(flags.encrypt, flags.encrypt_strength, flags.sysdir) != 0) {
        user_message(1, "Unable to initialize socket library");
        return EXIT_SSL_ERROR;
    }

    if (!flags.vardir.empty()) {
        if (uchdir(flags.vardir) == 0)
            debug::log(debug::current(), "mainapp changed current directory to %s", flags.vardir.c_str());
        else
            debug::log(debug::current(), "mainapp error changing current directory to %s", flags.vardir.c_str());
    }

    uint32_t code = EXIT_MISC;
    if (!flags.ctlinterface.empty()) {
        debug::log(debug::current(), "mainapp calling hypervvss.run");
        code = app.run();
    } else {
        user_message(3, "Plugin is run from the command line");
        // Command-line runs (local or federated) come with the command-line manager.
        user_message(1, "command-line runs are not supported yet");
        code = EXIT_MISC;
    }
    trace("<=== %s %d %s", "mainapp", __LINE__, "");
    return code;
}

// ---- the process entry ----

uint32_t qvhypervvss_entry(int argc, char** argv, uint32_t (*main_routine)(int, char**)) {
    // An exception that escapes ends the run with the system's code for it: a bare 1 would read
    // back as EXIT_AUTH_FAIL wherever the status is mapped to an exit code.
    try {
        uint32_t code = EXIT_UNHANDLEDEXCEPTION;
        win_sexception::run_guarded([&] { code = main_routine(argc, argv); }, "maintryapp()");
        return code;
    } catch (const win_sexception& e) {
        std::printf("maintryapp() - Windows structured exception %s\n", exception_code_name(e.code()));
        int i = 0;
        for (const ustring& line : e.backtrace()) std::printf("maintryapp() trace %d: %s\n", i++, line.c_str());
    } catch (...) {
        std::printf("Unhandled Exception in qvhypervvss\n");
    }
    std::fflush(stdout);
    return EXIT_UNHANDLEDEXCEPTION;
}
