#include "srvconn/noderandom.h"

noderandom::noderandom() : gen_(std::random_device{}()) {}

noderandom& noderandom::process() {
    static noderandom source;
    return source;
}

void noderandom::seed(uint32_t s) {
    std::lock_guard<std::mutex> g(lock_);
    gen_.seed(s);
}

uint32_t noderandom::draw() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<uint32_t>(gen_());
}

uint32_t noderandom::below(uint32_t n) {
    if (n == 0) return 0;
    std::lock_guard<std::mutex> g(lock_);
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_);
}
