#include "util/signposts.h"

#include "diag/debug.h"

signposts_uevent::signposts_uevent(intptr_t context1, intptr_t context2)
    : signposts_base(context1, context2) {
    for (uevent& e : events_) e.create();
}

signposts_uevent::~signposts_uevent() {
    for (int i = milestones - 1; i >= 0; --i) events_[i].close();
}

void signposts_uevent::after_login(int32_t value) {
    debug::log(debug::current(), "signposts_uevent::after_login(%d)", value);
    events_[login].set();
}

void signposts_uevent::caches_setup(int32_t value) {
    debug::log(debug::current(), "signposts_uevent::caches_setup(%d)", value);
    events_[caches].set();
}

void signposts_uevent::cycles_started() {
    debug::log(debug::current(), "signposts_uevent::cycles_started()");
    events_[cycles].set();
}

void signposts_uevent::work_done(int32_t value) {
    debug::log(debug::current(), "signposts_uevent::work_done(%d)", value);
    events_[work].set();
}

void signposts_uevent::report_done(int32_t value) {
    debug::log(debug::current(), "signposts_uevent::report_done(%d)", value);
    events_[report].set();
}

bool signposts_uevent::wait(milestone m, DWORD milliseconds) {
    if (m < 0 || m >= milestones) return false;
    return events_[m].wait(milliseconds);
}
