#include "util/waitqueue.h"

#include "platform/uclock.h"

waitqueue::waitqueue(int32_t capacity) : capacity_(capacity > 0 ? capacity : 0), room_(capacity_) {}

waitqueue::~waitqueue() = default;

void waitqueue::take_room() {
    if (capacity_ <= 0) return;
    std::unique_lock<std::mutex> lk(mu_);
    uclock::wait_for(lk, room_cv_, uclock::forever, [this] { return room_ > 0; });
    --room_;
}

void waitqueue::add_unit() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        ++units_;
    }
    items_cv_.notify_one();
}

uint32_t waitqueue::push(component* e) {
    take_room();
    const uint32_t n = prell::queue::push(e);
    add_unit();
    return n;
}

uint32_t waitqueue::insert_ordered(component* e) {
    take_room();
    const uint32_t n = prell::queue::insert_ordered(e);
    add_unit();
    return n;
}

uint32_t waitqueue::insert_ordered_from_back(component* e) {
    take_room();
    const uint32_t n = prell::queue::insert_ordered_from_back(e);
    add_unit();
    return n;
}

void waitqueue::give_room() {
    if (capacity_ <= 0) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        ++room_;
    }
    room_cv_.notify_one();
}

component* waitqueue::remove_if(visitor& v) {
    component* e = prell::queue::remove_if(v);
    if (e != nullptr) give_room();
    return e;
}

bool waitqueue::wait_item(std::unique_lock<std::mutex>& lk, uint32_t ms) {
    const int64_t ns = ms == 0 ? uclock::forever : static_cast<int64_t>(ms) * uclock::ns_per_ms;
    return uclock::wait_for(lk, items_cv_, ns, [this] { return units_ > 0 || closed_; });
}

component* waitqueue::waitpop_for(bool& closed, uint32_t ms) {
    closed = false;
    bool wasclosed;
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (!wait_item(lk, ms)) return nullptr;
        if (units_ > 0) --units_;
        wasclosed = closed_;
    }
    component* e = pop();
    if (e != nullptr)
        give_room();
    else
        closed = wasclosed;
    return e;
}

component* waitqueue::waitfront_for(bool& closed, uint32_t ms) {
    closed = false;
    bool wasclosed;
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (!wait_item(lk, ms)) return nullptr;
        wasclosed = closed_;
    }
    component* e = front();
    if (e == nullptr) closed = wasclosed;
    return e;
}

void waitqueue::close() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        closed_ = true;
    }
    items_cv_.notify_all();
}

bool waitqueue::isclosed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
}
