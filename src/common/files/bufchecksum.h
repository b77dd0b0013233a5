// checksum64: the 64-bit check value stored in the header of a compressed or enciphered buffer
// (files/fileref_compress.cpp).
//
// The value is part of the stored buffer format and must never change: the length as a 64-bit
// number, XORed with the data read as little-endian 64-bit words (the last word padded with zero
// bytes). Byte i of the data lands in bits 8 * (i mod 8) .. 8 * (i mod 8) + 7, whatever the
// address of the data. A length of 0 or less gives 0.
//
// Pure function of its arguments; any thread may call it.
#pragma once

#include <cstdint>

uint64_t checksum64(const void* data, int32_t len) noexcept;
