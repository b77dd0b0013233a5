// filestats: the statistics object of one file the engine works on, and its counted handle.
//
// The engine keeps per-file statistics under a counted object made from its context, the file's
// path and a number; the file layer only passes the object around through filestatsref and asks
// it for the path. This is the least of it that the file layer needs: it holds the three
// construction values. The engine's statistics grow here when the engine is built.
//
// Threads: the object is read-only once made; handles may be copied across threads.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "paths/upath.h"

class context;

class filestats : public countptr {
public:
    QV_TAGGED_NEW("filestats")

    filestats(context* ctx, const upath& path, int64_t number) : ctx_(ctx), path_(path), number_(number) {}

    context* ctx() const { return ctx_; }  // not owned
    const upath& path() const { return path_; }
    int64_t number() const { return number_; }

private:
    context* ctx_;
    upath path_;
    int64_t number_;
};

// The counted handle: empty by default; copies share the object.
class filestatsref : public refcounter<filestats> {
public:
    filestatsref() = default;
    filestatsref(context* ctx, const upath& path, int64_t number) : refcounter<filestats>(new filestats(ctx, path, number)) {}

    // The path kept in the statistics, with "\" separators; "" for an empty handle.
    ustring path() const { return get() != nullptr ? get()->path().getstring("\\") : ustring(); }
};
