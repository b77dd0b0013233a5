// Test helper: runs the C library and datetime in another time zone for the life of the object,
// then puts the previous TZ back (unset when it was unset), so no zone leaks into later tests.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "strings/datetime.h"

class tz_scope {
public:
    explicit tz_scope(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        datetime::init_timezone();  // runs tzset
    }
    ~tz_scope() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        datetime::init_timezone();
    }
    tz_scope(const tz_scope&) = delete;
    tz_scope& operator=(const tz_scope&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
