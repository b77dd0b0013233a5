#include "framework/ctl_spawn.h"

#include <cstdio>

#include "ctl/ctl_mask.h"
#include "ctl/ctl_message.h"
#include "diag/debug.h"
#include "flags/subwid.h"
#include "flags/uapp.h"
#include "framework/agent_message.h"
#include "logs/logfile.h"
#include "logs/output.h"
#include "net/sslcertificate.h"
#include "platform/platerror.h"
#include "strings/datetime.h"
#include "util/exitcodes.h"


namespace {

// One line into the state's own log (when it has one).
void statelog(const ctl_statep& state, const char* severity, const ustring& text) {
    if (!state) return;
    logfile* log = state->log();
    if (log == nullptr) return;
    ustring line = ustring::format("%s: %s\n", severity, text.c_str());
    log->write_text(line.c_str(), static_cast<size_t>(line.bytelength()));
    log->flush();
}

// The exit-code text of a status ("code %lu: ..." for the system's exit codes).
ustring code_text(int32_t code) { return platerror(static_cast<DWORD>(code), platerror::PLATERR_CODE).text(); }

bool is_browse(const widtype& wid) { return wid == widtype::browse(); }

// One argument; the value of a secret flag ("--name=value" whose name the installed flag table
// marks secret) is a hidden part, so the log lines show it masked.
void add_argument(arglist& list, const ustring& arg) {
    const int32_t eq = arg.findchar(0, '=');
    if (arg.bytelength() > 2 && arg.c_str()[0] == '-' && arg.c_str()[1] == '-' && eq > 2) {
        const ustring name(arg.c_str() + 2, eq - 2);
        const ustring value(arg.c_str() + eq + 1);
        if (ctl_mask::masked_flag_value(name, value) != value) {
            list.add_hidden(arg, eq + 1);
            return;
        }
    }
    stringlist one;
    one.append(arg);
    list.addlist(one);
}

}  // namespace

ctl_spawn::ctl_spawn(const ustring& program, const stringlist& args, const ustring& workdir,
                     const ctl_statep& state, const int32_t* stdio, uint32_t options)
    : threadbase(ustring("ctl_spawn")), state_(state) {
    started_.create();
    finished_.create();
    if (!state_) {
        user_message(output::ERROR, "ctl_spawn::ctl_spawn Missing state for spawn, unable to spawn");
        return;
    }
    if (stdio != nullptr)
        for (int i = 0; i < 3; ++i) stdio_[i] = stdio[i];
    arglist list;
    for (const ustring& arg : args) add_argument(list, arg);
    if (sslcertificate().has_certificates()) {
        ctl_trace("ctl_spawn::ctl_spawn adding ctlusessl flag");
        list.addstringflag(ustring("ctlusessl"), ustring("true"));
    }
    program_ = program;
    child_ = std::make_unique<qvspawn>(program, list, workdir, options);
    ctl_trace("ctl_spawn::ctl_spawn starting");
}

ctl_spawn::~ctl_spawn() {
    int32_t status = -1;
    if (!wait_finished(destructor_wait_ms, status) && child_) {
        // The body may still wait for the child: end it, so the join below is bounded and the
        // child object is never deleted under a running wait.
        ctl_trace("ctl_spawn::~ctl_spawn end not reported within %u ms, ending the child",
                  static_cast<unsigned>(destructor_wait_ms));
        killit();
    }
    threadbase::wait();
    ctl_trace("ctl_spawn::~ctl_spawn finishing, retcode %d", static_cast<int>(status));
    child_.reset();
    started_.close();
    finished_.close();
    state_.release();
}

bool ctl_spawn::wait_started(uint32_t ms) { return started_.wait(ms); }

bool ctl_spawn::wait_finished(uint32_t ms, int32_t& exitstatus) {
    if (!finished_.wait(ms)) return false;
    exitstatus = exitstatus_.load();
    return true;
}

int32_t ctl_spawn::get_stdio(int index) {
    if (index < 0 || index >= 3) return -1;
    if (!started_.wait(0)) return -1;
    return stdio_[index];
}

int32_t ctl_spawn::get_child_pid() {
    std::lock_guard<std::mutex> g(child_lock_);
    return child_ ? child_->procid() : -1;
}

int32_t ctl_spawn::killit() {
    ctl_trace("ctl_spawn::killit");
    std::lock_guard<std::mutex> g(child_lock_);
    return child_ ? child_->kill() : -1;
}

void ctl_spawn::set_user_token(HANDLE token) {
    if (!child_) return;
    if (token == nullptr || token == INVALID_HANDLE_VALUE || token == last_token_) return;
    child_->set_token(token);  // closes a token given before
    last_token_ = token;
}

ustring ctl_spawn::masked_args() const {
    if (!child_) return ustring();
    std::vector<std::string> argv;
    ustring display;
    child_->build_argv(argv, display);
    return display;
}

void ctl_spawn::body() {
    if (!child_) {
        ctl_trace("ctl_spawn::body called with no qvspawn");
        return;
    }
    const widtype wid = state_ ? state_->getwid() : widtype(ustring(""), -1);
    const ustring widtext = wid.image();
    const ustring program = program_;
    int32_t status = -1;
    ustring statustext;
    bool waited_ok = false;
    int32_t waiterr = 0;
    try {
        statelog(state_, "Information", ustring::format("Executable : %s", program.c_str()));
        statelog(state_, "Information", ustring::format("Args       : %s", masked_args().c_str()));

        int32_t started;
        {
            std::lock_guard<std::mutex> g(child_lock_);
            started = child_->spawn(stdio_, 1);
        }
        if (started != 0) {
            user_message(output::ERROR, "<6684>Unable to execute plugin (%s) for workorder %s, spawn failed with %s",
                         program.c_str(), widtext.c_str(), code_text(started).c_str());
            statustext = ustring("Unable to execute plugin");
            status = started;
        } else {
            const int32_t pid = get_child_pid();
            started_.set();
            if (is_browse(wid))
                user_message(output::INFO, "<6685>Browse process %d (%s) started", static_cast<int>(pid), program.c_str());
            else
                user_message(output::INFO, "<6686>Process %d (%s) for workorder %s started", static_cast<int>(pid),
                             program.c_str(), widtext.c_str());
            ctl_trace("ctl_spawn::body main workorder control thread started\n");
            ctl_trace("ctl_spawn::body() waiting");
            status = child_->wait(waiterr, 0);
            statustext = code_text(status);
            if (is_browse(wid))
                user_message(output::INFO, "<6687>Browse process %d (%s) finished (%s)", static_cast<int>(pid),
                             program.c_str(), statustext.c_str());
            else
                user_message(output::INFO, "<6688>Process %d (%s) finished (%s)", static_cast<int>(pid), program.c_str(),
                             statustext.c_str());
            ctl_trace("ctl_spawn::body() after wait '%s', process '%s'", code_text(waiterr).c_str(), statustext.c_str());
            waited_ok = waiterr == 0;
        }
    } catch (...) {
        // Whatever went wrong, the end is still reported below.
        ctl_trace("ctl_spawn::body exception while running the child");
        if (statustext.empty()) statustext = ustring("Unable to execute plugin");
    }
    report_end(status, statustext, waited_ok, waiterr);
}

void ctl_spawn::report_end(int32_t status, const ustring& statustext, bool waited_ok, int32_t waiterr) {
    const widtype wid = state_ ? state_->getwid() : widtype(ustring(""), -1);
    const ustring widtext = wid.image();
    ustring label;
    try {
        label = ustring::format("Tool %s", uapp::toolname(8).c_str());
        if (waited_ok) {
            if (state_) label = ustring::format("Plugin %s", state_->getpid().kind_name().c_str());
            if (status != 0) {
                user_message(output::WARNING, "<6690>CTL workorder \"%s\" non-zero exit status '%s'", widtext.c_str(),
                             statustext.c_str());
                statelog(state_, "Warning",
                         ustring::format("Workorder \"%s\" non-zero exit status '%s'", widtext.c_str(), statustext.c_str()));
            }
        } else if (waiterr != 0) {
            user_message(output::WARNING, "<6689>CTL workorder \"%s\" wait returned '%s'", widtext.c_str(),
                         code_text(waiterr).c_str());
            statelog(state_, "Warning",
                     ustring::format("Workorder \"%s\" wait returned '%s'", widtext.c_str(), code_text(waiterr).c_str()));
            label += ustring(" wait");
        }
    } catch (...) {
        ctl_trace("ctl_spawn::body exception while logging the end");
    }
    // The end time, checked by splitting it into its fields; a time that cannot be had is
    // recorded as null, and the end is reported all the same.
    datetime end;
    try {
        end = datetime::now();
        datetime_fields f;
        datetime::from_filetime(end.value(), f);
        if (f.year < 1601 || f.year > 60000) throw datetimeerror::time_out_of_range;
    } catch (...) {
        ctl_trace("ctl_spawn::body the end time could not be taken");
        end = datetime();
    }
    if (state_) state_->set_finished(end, status, statustext);
    // The work order's end as a management-server record, into the state's own log.
    if (state_ && state_->log() != nullptr) {
        try {
            agent_message record("workorder_finished");
            record.set_workorder_finished(subwid(wid.id(), wid.seqnum()), state_->getpid(), state_->started(), end,
                                          static_cast<uint32_t>(status), statustext, label);
            std::string text;
            xml_message::write_element(&record, text, true, ustring(), "", false);
            statelog(state_, "Information", ustring(text.c_str()));
        } catch (...) {
            ctl_trace("ctl_spawn::body the workorder_finished record could not be written");
        }
    }
    exitstatus_.store(status);
    if (state_) {
        ctl_messagep notice(new ctl_message(ctl_message::type(ctl_message::type::subprocess_exit_notify)));
        notice->set_identity(state_->getcids(), state_->getpid(), state_->getwid());
        state_->enq_recv(notice, ctl_queuep());
    } else {
        ctl_trace("ctl_spawn::body, no state!");
    }
    finished_.set();
}
