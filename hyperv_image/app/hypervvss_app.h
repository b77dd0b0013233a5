// The application object of the Hyper-V image plug-in qvhypervvss, its main routine and its
// process entry.
//
// The main routine builds the application (which reads the flag files and the command line),
// answers --version, starts the socket library, moves into the var directory and runs either in
// agent mode (--ctlinterface given: the agent started the plug-in, which calls it home and
// supervises one operation) or in command-line mode.
#pragma once

#include <cstdint>

#include "framework/plugin_flags.h"
#include "framework/uapp_staged.h"

class uflags;

class hypervvss_app : public uapp_staged {
public:
    // Names the application, enables message classes 0-4, applies the plug-in's starting values
    // to the client settings, then reads the flag files and the command line into `flags`.
    hypervvss_app(int argc, char** argv, hypervvss_config_flags& flags);
    ~hypervvss_app() override;

    // Agent mode; the exit code.
    uint32_t run() override;
    // Records that termination was asked for.
    void terminate();
    bool terminate_requested() const { return terminate_requested_; }

    hypervvss_config_flags& flags() { return flags_; }

private:
    hypervvss_config_flags& flags_;
    bool terminate_requested_ = false;
};

// The main routine: the exit code. The flag table is the process's (hypervvss_flags()).
uint32_t mainapp(int argc, char** argv);
uint32_t mainapp(int argc, char** argv, hypervvss_config_flags& flags);

// The process entry around a main routine: an exception that escapes it is printed on standard
// output and gives EXIT_UNHANDLEDEXCEPTION.
uint32_t qvhypervvss_entry(int argc, char** argv, uint32_t (*main_routine)(int, char**) = &mainapp);

// The argument as the log may show it: the value of a secret flag of the table ("--name=value",
// "--[tools]name=value", "-L value", or the argument after a bare secret "-L") is masked.
ustring masked_argument(const uflags& table, int argc, const char* const* argv, int i);

// The process's flag table of this plug-in, built on first use (before the application).
hypervvss_config_flags& hypervvss_flags();
