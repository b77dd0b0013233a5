// A work order's flags applied to the plug-in's flag table: the directives, proxy directives,
// catalog, free-form and agent-directive sections and the "cmd" text, read into the Hyper-V
// plug-in's table (storage types, user scripts with their clauses, time-outs, view switches) and
// the lists of targets, excludes and includes.
// Input: one byte choosing the plug-in number (3032 the Hyper-V image plug-in, 3016 a kind that
// also reads proxy directives), then the work order's text as the agent sends it.
// Names of flag files in the text reach only a private, empty folder (every file is missing), so
// the input decides what is read. The table never ends the process and prints nothing.
// Properties: no crash; no allocation beyond what the text can yield; the work order's flags are
// applied whatever the agent sent.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ctl/ctl_message.h"
#include "ctl/workorder.h"
#include "framework/plugin_flags.h"
#include "fuzz_support.h"
#include "strings/tassoc.h"
#include "strings/uwstring.h"
#include "strings/wchar_wrappers.h"

namespace {

std::string& folder() {
    static std::string dir;
    return dir;
}

std::string confined(const uwstring&) { return folder() + "/missing"; }

void remove_folder() { rmdir(folder().c_str()); }

struct table : hypervvss_config_flags {
    table() {
        exit_on_error = false;
        exit_after_help = false;
    }
    void print_line(const ustring&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    char tmpl[] = "/tmp/qv-fuzz-plugflagsXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    folder() = tmpl;
    atexit(remove_folder);
    wchar16::set_name_mapper(&confined);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    static const int32_t pidnums[2] = {3032, 3016};
    const int32_t pidnum = pidnums[data[0] & 1];
    fuzz::alloc_bound bound(64 * static_cast<uint64_t>(size) + (8u << 20));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ctl_messagep m(new ctl_message(ustring(text)));
    if (!m->element) return 0;
    workorder order(m);
    table flags;
    stringlist targets, excludes, includes;
    tassoc<ustring, ustring> saveas;
    (void)order.parse(pidnum, targets, excludes, includes, flags, &saveas);
    (void)storagetype_from_name(flags.storagetype_name);
    return 0;
}
