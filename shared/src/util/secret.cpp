/*
 * Wipes memory with sodium_memzero, a zeroing call not optimised away.
 */
#include "util/secret.hpp"

#include <sodium.h>

namespace util {

void secure_zero(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

}  // namespace util
