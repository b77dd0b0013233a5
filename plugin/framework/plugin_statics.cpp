#include "framework/plugin_statics.h"

CRITICAL_SECTION* runstage_lock() {
    static CRITICAL_SECTION* lock = [] {
        auto* cs = new CRITICAL_SECTION;
        InitializeCriticalSection(cs);
        return cs;
    }();
    return lock;
}

stringlist* extra_dns_names = nullptr;
