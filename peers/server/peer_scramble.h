// The scramble words of the server wire (the peer's own copy; see peer_scramble.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace serverpeer {

extern const std::array<uint32_t, 256> scramble_table;

}  // namespace serverpeer
