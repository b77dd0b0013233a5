#include "platform/winosver.h"

#include "host/hostdesc.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
std::atomic<win_os_version_info*> g_record{nullptr};
}  // namespace

const win_os_version_info& win_os_version_info::instance() {
    if (win_os_version_info* r = g_record.load(std::memory_order_acquire)) return *r;
    std::lock_guard<std::mutex> g(g_lock);
    if (win_os_version_info* r = g_record.load(std::memory_order_acquire)) return *r;
    const host::os_release& os = host::current()->os;
    auto* r = new win_os_version_info();
    r->release_ = os.code;
    r->server_ = os.server;
    r->major_ = os.major;
    r->minor_ = os.minor;
    r->build_ = os.build;
    r->name_ = os.name;
    g_record.store(r, std::memory_order_release);
    return *r;
}

bool win_os_version_info::exists() { return g_record.load(std::memory_order_acquire) != nullptr; }

void win_os_version_info::reset() {
    std::lock_guard<std::mutex> g(g_lock);
    // The old record stays allocated: a caller may still hold a reference to it.
    g_record.store(nullptr, std::memory_order_release);
}

int get_os_platform_kind() { return win_os_version_info::instance().is_nt() ? 1 : 2; }
