#include "diag/graphable.h"

#include <unordered_set>

#include "diag/debug.h"
#include "strings/ustring.h"

struct graphable::graphcontext {
    FILE* f;
    std::unordered_set<const graphable*> visited;
};

graphable::~graphable() = default;

void graphable::nodename(ustring& out) const {
    out = ustring::format("G%p", static_cast<const void*>(this));
}

void graphable::label(ustring& out) const { out = "???"; }

void graphable::color(ustring& out) const { out = "white"; }

void graphable::dumpgraph(FILE* f, const char* source) {
    graphcontext ctx{f, {}};
    ustring name;
    nodename(name);
    fputs("digraph G {\n", f);
    fprintf(f, "\t%s -> %s;\n", source, name.c_str());
    writenode(ctx);
    fputs("}\n", f);
}

void graphable::writenode(graphcontext& ctx) {
    // Each object is written once, so cycles end here.
    if (!ctx.visited.insert(this).second) return;
    edges(ctx);
    ustring name, lab, col;
    nodename(name);
    label(lab);
    color(col);
    fprintf(ctx.f, "\t%s [label=\"%s\",style=filled,color=%s];\n", name.c_str(), lab.c_str(),
            col.c_str());
}

void graphable::edges(graphcontext&) {}

void graphable::writeedge(graphcontext& ctx, graphable* target, const char* colour,
                          const char* label) {
    target->writenode(ctx);
    ustring from, to;
    nodename(from);
    target->nodename(to);
    fprintf(ctx.f, "\t%s -> %s [label=\"%s\", color=%s];\n", from.c_str(), to.c_str(), label,
            colour);
}

countptr::~countptr() = default;

int countptr::delref() {
    // The sole holder deletes without a read-modify-write: no other thread holds a reference it
    // could copy, so the count cannot rise meanwhile. The acquire load orders the delete after
    // every other holder's release, as the decrement below does.
    if (count_.load(std::memory_order_acquire) == 1) {
        count_.store(0, std::memory_order_relaxed);
        delete this;
        return 0;
    }
    // Release order on the decrement, acquire before the delete: every write another holder made
    // to the object happens before its destruction.
    const int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        delete this;
    } else if (n < 0) {
        debug::error_marked(debug::current(), "too many delrefs count=%d this=%p", n,
                            static_cast<void*>(this));
    }
    return n;
}
