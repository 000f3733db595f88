#pragma once
// How the wire readers and writers fail: one fixed text and no partial result.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace sync_wire {

template <typename T>
std::unexpected<std::string> fail(T&& text) {
    return std::unexpected<std::string>(std::string(std::forward<T>(text)));
}

// A tag or message type code as failure texts show it: "0x{:04x}".
inline std::string hex4(std::uint16_t v) { return fmt::format("0x{:04x}", v); }

}  // namespace sync_wire
