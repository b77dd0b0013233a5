#include "util/namedpipe.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "host/pipes.h"
#include "logs/output.h"
#include "platform/platerror.h"
#include "platform/uclock.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "strings/uwstring.h"

namespace {

constexpr const char* pipe_root = "\\\\.\\pipe";

void error_message(const char* fmt, const char* path, const char* text) {
    if (output* o = output::current()) o->message(output::ERROR, fmt, path, text);
}

void error_message(const char* fmt, const char* text) {
    if (output* o = output::current()) o->message(output::ERROR, fmt, text);
}

// Names generated in the same second by one thread differ in it.
std::atomic<int32_t> ordinal{0};

}  // namespace

namedpipe::namedpipe(int32_t direction, const ustring&, const ustring& name) {
    if (!name.empty()) {
        ustring n = name.to_backslashes(false);
        int32_t cut = n.rfindchar('\\');
        ustring last = cut >= 0 ? ustring(n.c_str() + cut + 1) : n;
        path_ = ustring(pipe_root).path_concat(last);
    } else {
        path_ = makename();
    }
    DWORD access = direction == inbound    ? PIPE_ACCESS_INBOUND
                   : direction == outbound ? PIPE_ACCESS_OUTBOUND
                   : direction == both     ? PIPE_ACCESS_DUPLEX
                                           : 0;
    if (access == 0) {
        if (output* o = output::current())
            o->message(output::ERROR, "Illegal named pipe direction specified in namedpipe '%s'", path_.c_str());
        return;
    }
    direction_ = direction;
    uwstring wide = path_.to_wide();
    handle_ = CreateNamedPipeW(wide.c_str(), access, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        platerror e;
        error_message("Unable to create named pipe '%s' because of '%s'", path_.c_str(), e.text().c_str());
    } else {
        descriptor_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle_), 0);
    }
    created_ = true;
}

namedpipe::namedpipe(const ustring& path) : direction_(inbound), path_(path) {}

namedpipe::~namedpipe() {
    disconnect();
    if (descriptor_ >= 0) ::close(descriptor_);
    if (handle_ != INVALID_HANDLE_VALUE && !CloseHandle(handle_)) {
        platerror e;
        error_message("CloseHandle failed with '%s'", e.text().c_str());
    }
}

bool namedpipe::connect() {
    if (handle_ == INVALID_HANDLE_VALUE || connected_) return connected_;
    if (ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        connected_ = true;
    } else {
        platerror e;
        error_message("Unable to connect named pipe '%s' because of '%s'", path_.c_str(), e.text().c_str());
    }
    return connected_;
}

void namedpipe::disconnect() {
    if (connected_) {
        if (!FlushFileBuffers(handle_)) {
            platerror e;
            error_message("FlushFileBuffers failed with '%s'", e.text().c_str());
        } else if (!DisconnectNamedPipe(handle_)) {
            platerror e;
            error_message("DisconnectNamedPipe failed with '%s'", e.text().c_str());
        }
    }
    connected_ = false;
}

ustring namedpipe::makename() {
    time_t now = static_cast<time_t>(uclock::wall() / uclock::ns_per_sec);
    tm t{};
    gmtime_r(&now, &t);
    ustring when = ustring::format("%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                   t.tm_hour, t.tm_min, t.tm_sec);
    ustring name = ustring::format("namedpipe-process%d-ordinal%ld-datetime%s.pipe",
                                   static_cast<int32_t>(gettid()), ordinal.fetch_add(1), when.c_str());
    return ustring(pipe_root).path_concat(name);
}
