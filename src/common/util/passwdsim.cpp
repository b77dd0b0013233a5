#include "util/passwdsim.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "files/filemem.h"
#include "files/fileref.h"
#include "strings/assoc_tables.h"

namespace {

std::atomic<passwdsimulator*> the_simulator{nullptr};

std::mutex& creation_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

void idmapper::formatcallback::entry(const ustring& name, uint32_t id) {
    text += ustring::format("%d:%s\n", static_cast<int32_t>(id), name.c_str());
}

uint32_t idmapper::getid(std::string_view name, bool* isnew) {
    shard& s = shards_[std::hash<std::string_view>{}(name) % shards];
    if (isnew) *isnew = false;
    {
        std::shared_lock rd(s.lock);
        auto it = s.ids.find(std::string(name));
        if (it != s.ids.end()) return it->second;
    }
    std::unique_lock wr(s.lock);
    auto [it, inserted] = s.ids.try_emplace(std::string(name), 0);
    if (inserted) {
        it->second = next_.fetch_add(1);
        if (isnew) *isnew = true;
    }
    return it->second;
}

void idmapper::foreach(callback& cb) const {
    std::vector<std::pair<std::string, uint32_t>> all;
    for (const shard& s : shards_) {
        std::shared_lock rd(s.lock);
        all.insert(all.end(), s.ids.begin(), s.ids.end());
    }
    // Byte-wise order, a shorter text before a longer one it begins (std::string's order).
    std::sort(all.begin(), all.end());
    for (const auto& [name, id] : all) cb.entry(ustring(name), id);
}

size_t idmapper::size() const {
    size_t n = 0;
    for (const shard& s : shards_) {
        std::shared_lock rd(s.lock);
        n += s.ids.size();
    }
    return n;
}

passwdsimulator* passwdsimulator::instance() {
    passwdsimulator* p = the_simulator.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    std::lock_guard g(creation_lock());
    p = the_simulator.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = new passwdsimulator;
        // Numbered before the object is published, so id 0 is "unknown" whoever asks first.
        p->userid_of("unknown");
        p->groupid_of("unknown");
        the_simulator.store(p, std::memory_order_release);
    }
    return p;
}

void passwdsimulator::shutdown() {
    std::lock_guard g(creation_lock());
    delete the_simulator.exchange(nullptr);
}

passwdsimulator::~passwdsimulator() = default;

uint32_t passwdsimulator::userid_of(const ustring& name) {
    bool isnew = false;
    uint32_t id = users_.getid(std::string_view(name.c_str(), static_cast<size_t>(name.bytelength())), &isnew);
    if (isnew) userid::shared()->enter(static_cast<int32_t>(id), name);
    return id;
}

uint32_t passwdsimulator::groupid_of(const ustring& name) {
    bool isnew = false;
    uint32_t id = groups_.getid(std::string_view(name.c_str(), static_cast<size_t>(name.bytelength())), &isnew);
    if (isnew) groupid::shared()->enter(static_cast<int32_t>(id), name);
    return id;
}

namespace {

fileref listing(const idmapper& m) {
    idmapper::formatcallback cb;
    m.foreach(cb);
    fileref f;
    f.attach(new filemem(cb.text.c_str()));
    return f;
}

}  // namespace

fileref passwdsimulator::userlist() const { return listing(users_); }
fileref passwdsimulator::grouplist() const { return listing(groups_); }
