// server_object: one object of the server's object listing, as the listing reader hands it to
// the directory-element code. A plain value; the listing's wire form is read elsewhere.
#pragma once

#include <cstdint>

#include "util/hashcode.h"

struct server_object {
    // Object types of the listing.
    enum : uint32_t { type_file = 1, type_directory = 2, type_link = 3 };

    uint32_t type = type_file;  // 4 to 7 are kinds a directory element cannot stand for
    uint32_t mtime = 0;         // seconds since 1970 UTC
    uint32_t ext_time1 = 0;     // the two extended times (change, access), seconds since 1970
    uint32_t ext_time2 = 0;
    hashcode hash;
    uint64_t size = 0;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t nlink = 0;
    uint32_t ino = 0;
    uint32_t dev = 0;
    uint32_t rdev = 0;
};
