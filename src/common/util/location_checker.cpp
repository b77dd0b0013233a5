#include "util/location_checker.h"

#include <vector>

#include "diag/debug.h"
#include "files/fileoffs.h"
#include "flags/runstage.h"
#include "logs/output.h"

namespace {

template <class... A>
void msg(int cls, int level, const char* fmt, A... a) {
    if (output* o = output::current()) o->message_indented(cls, level, fmt, a...);
}

ustring dec(int64_t v) { return fileoffset(v).str(); }

}  // namespace

int location_entry::compare(const location_entry& b) const {
    QV_ASSERT(b.lo <= b.hi);
    if (lo == b.lo && hi == b.hi) return 0;
    if (b.hi < lo) return 3;
    if (hi < b.lo) return -3;
    if (lo <= b.lo && hi >= b.hi) return 1;
    if (b.lo < lo && b.hi < hi) return 2;
    if (lo < b.lo && hi < b.hi) return -2;
    return -1;
}

ustring location_entry::image() const {
    return ustring::format("[ekind=%d, %s length %s]", ekind, dec(lo).c_str(), dec(hi - lo + 1).c_str());
}

// ---- container

void location_checker::container::addatom(const location_entry& e) {
    if (e.hi > lastatom_) lastatom_ = e.hi;
    auto [it, fresh] = atoms_.emplace(e.lo, e);
    if (!fresh)
        msg(output::ERROR, 2, "Container #%d: Atom entry at offset %s already exists %s", number_, e.image().c_str(),
            it->second.image().c_str());
}

void location_checker::container::adddir(const location_entry& e) {
    if (e.hi > lastdir_) lastdir_ = e.hi;
    auto [it, fresh] = dirs_.emplace(e.lo, e);
    if (!fresh)
        msg(output::ERROR, 2, "Container #%d: Directory entry at offset %s already exists %s", number_,
            e.image().c_str(), it->second.image().c_str());
}

void location_checker::container::check() {
    msg(output::INFO, 2, "Container #%d: %d atoms, %d directories (lastatomoff=%s, lastdiroff=%s)", number_,
        static_cast<int>(atoms_.size()), static_cast<int>(dirs_.size()), dec(lastatom_).c_str(), dec(lastdir_).c_str());
    if (atoms_.size() < 2) return;
    checkatoms();
    if (!dirs_.empty()) checkalldirs();
}

void location_checker::container::checkatoms() {
    int n = 0;
    int64_t expected = 0;
    const location_entry* prev = nullptr;
    for (const auto& [lo, atom] : atoms_) {
        if (stop()) break;
        if (n > 0 && n % 1000000 == 0) msg(output::INFO, 3, "Scanned %d", n);
        if (prev != nullptr) {
            const int c = prev->compare(atom);
            if (c != -3)
                msg(output::ERROR, 2, "Container #%d: Atom overlap error: cmp=%d, %s and %s", number_, c,
                    prev->image().c_str(), atom.image().c_str());
            if (atom.lo != expected)
                msg(output::ERROR, 2, "Container #%d: Unadjacent offset error: %s != %s, delta=%s", number_,
                    dec(atom.lo).c_str(), dec(expected).c_str(), dec(atom.lo - expected).c_str());
        }
        expected = atom.hi + 1;
        prev = &atom;
        ++n;
    }
    if (!dirs_.empty() && lastdir_ + 1 < expected)
        msg(output::ERROR, 2, "Container #%d: Maximum atom offset %s exceeds last directory offset %s", number_,
            dec(expected).c_str(), dec(lastdir_).c_str());
    msg(output::INFO, 2, "Container #%d: %d atoms checked", number_, n);
}

// The directory walk: each level starts at the first directory after its parent's start and
// walks while directories end inside the parent; a directory that the previous one contains
// opens a level below, and the walk goes on from the last directory that level visited. Levels
// are kept on an explicit stack, so damaged data nested a million deep cannot exhaust the
// thread's stack.
void location_checker::container::checkalldirs() {
    using iter = std::map<int64_t, location_entry>::const_iterator;
    struct level {
        location_entry parent;
        iter it;
        iter prev;
        iter last;
        int depth;
    };
    const iter end = dirs_.end();
    std::vector<level> stack;
    stack.push_back({location_entry(2, 0, lastdir_), dirs_.upper_bound(0), end, end, 0});
    int deepest = 0;
    while (!stack.empty()) {
        level& f = stack.back();
        if (f.depth > deepest) deepest = f.depth;
        if (stop() || f.it == end || f.it->second.hi > f.parent.hi) {
            const iter result = f.last;
            stack.pop_back();
            if (stack.empty()) break;
            level& up = stack.back();
            if (result == end) {
                debug::assert_fail("curr != dirs.end()", __FILE__, __LINE__);
                up.it = end;
                continue;
            }
            up.prev = up.last = result;
            up.it = std::next(result);
            continue;
        }
        if (f.prev != end) {
            const int c = f.prev->second.compare(f.it->second);
            if (c == 1) {
                const location_entry parent = f.prev->second;
                const int depth = f.depth + 1;
                stack.push_back({parent, dirs_.upper_bound(parent.lo), end, end, depth});
                continue;
            }
            if (c != -3)
                msg(output::ERROR, 2, "Directory overlap error: depth=%d, cmp=%d, %s and %s", f.depth, c,
                    f.prev->second.image().c_str(), f.it->second.image().c_str());
        }
        f.prev = f.last = f.it;
        ++f.it;
    }
    maxdepth_ = deepest;
    msg(output::INFO, 2, "Container #%d: %d directories checked (maxdepth=%d)", number_, static_cast<int>(dirs_.size()),
        deepest);
}

// ---- checker

location_checker::location_checker() : stopped([] { return RunStage::stage() == RSTAGE_FINAL; }) {}

location_checker::container* location_checker::record(int32_t number) {
    std::unique_ptr<container>& slot = containers_[number];
    if (!slot) {
        slot = std::make_unique<container>(number);
        slot->stopped = [this] { return stopped && stopped(); };
    }
    return slot.get();
}

void location_checker::addatom(int32_t number, const location_entry& e) {
    if (number < 1) return;
    record(number)->addatom(e);
}

void location_checker::adddir(int32_t number, const location_entry& e) {
    if (number < 1) return;
    record(number)->adddir(e);
}

void location_checker::check() {
    for (auto& [n, c] : containers_) c->check();
}

const location_checker::container* location_checker::find(int32_t number) const {
    auto it = containers_.find(number);
    return it == containers_.end() ? nullptr : it->second.get();
}
