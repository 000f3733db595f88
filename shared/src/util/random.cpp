/*
 * Fills buffers with random bytes from libsodium, initialising the library once on first use and
 * aborting the process if that fails.
 */
#include "util/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstdio>

namespace util {
namespace {
struct SodiumInit {
    SodiumInit() {
        if (sodium_init() < 0) {
            std::fputs("libsodium could not be initialised\n", stderr);
            std::abort();
        }
    }
};
}  // namespace

void random_fill(std::uint8_t* out, std::size_t size) {
    // A function-local static is initialised once, even with concurrent callers.
    static SodiumInit init;
    if (size == 0) return;  // nothing to fill (and `out` may be null)
    randombytes_buf(out, size);
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::vector<std::uint8_t> v(size);
    random_fill(v.data(), size);
    return v;
}

}  // namespace util
