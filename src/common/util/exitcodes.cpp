#include "util/exitcodes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "flags/runstage.h"

namespace {
constexpr uint32_t code_base = 0x20000000;
constexpr uint32_t status_bits = 0xFF;
}  // namespace

ustring exitcode_name(uint32_t code) {
    const exitcode_entry* e = find_exitcode(code);
    return ustring::format("%s/%u", e != nullptr ? e->name : "(other exit)", code);
}

ustring exitcode_name() { return exitcode_name(RunStage::exit_code()); }

ustring exitcode_text(uint32_t code) {
    const exitcode_entry* e = find_exitcode(code);
    if (e != nullptr) return e->text;
    return ustring::format("other exit (%u)", code);
}

int exitcode_to_status(uint32_t code) {
    if (code <= status_bits) return static_cast<int>(code);
    if (code > code_base && code - code_base <= status_bits) return static_cast<int>(code - code_base);
    // Masking would turn e.g. 0x20000100 into 0, a success to whoever reads the status.
    return static_cast<int>(EXIT_MISC - code_base);
}

uint32_t exitcode_from_status(int status) {
    if (status <= 0 || status > static_cast<int>(status_bits)) return static_cast<uint32_t>(status);
    uint32_t code = code_base + static_cast<uint32_t>(status);
    return find_exitcode(code) != nullptr ? code : static_cast<uint32_t>(status);
}

uint32_t exitcode_from_wait_status(int wait_status) {
    if (WIFEXITED(wait_status)) return exitcode_from_status(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        switch (WTERMSIG(wait_status)) {
        case SIGINT: return EXIT_SIGINT;
        case SIGTERM: return EXIT_SIGTERM;
        default: return EXIT_FATALSIGNAL;
        }
    }
    return EXIT_MISC;
}

void exit_with_code(uint32_t code) { std::exit(exitcode_to_status(code)); }

void exit_with_code_now(uint32_t code) { _exit(exitcode_to_status(code)); }

namespace {
const kwz_exit_entry* find_kwz(int32_t code) {
    for (const kwz_exit_entry& e : kwz_exit_codes)
        if (e.code == code) return &e;
    return nullptr;
}
}  // namespace

const char* kwz_exit_name(int32_t code) {
    const kwz_exit_entry* e = find_kwz(code);
    return e != nullptr ? e->name : "UNKNOWN_ERROR";
}

const char* kwz_exit_text(int32_t code) {
    const kwz_exit_entry* e = find_kwz(code);
    return e != nullptr ? e->text : "An unknown error has occured.";
}
