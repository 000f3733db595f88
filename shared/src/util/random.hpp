#pragma once
// Cryptographically secure random bytes (libsodium: getrandom(2) underneath).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

void random_fill(std::uint8_t* out, std::size_t size);
std::vector<std::uint8_t> random_bytes(std::size_t size);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
    std::array<std::uint8_t, N> a{};
    random_fill(a.data(), N);
    return a;
}

}  // namespace util
