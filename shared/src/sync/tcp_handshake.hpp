#pragma once
// The handshake over a TCP connection: the channel that carries its frames on the socket, and the
// exchange of each side ending in the established session the sync session runs on.
#include "sync/wire/format.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "util/bytes.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace sync_handshake {

// The handshake over a TCP socket: read_frame with the 64 KiB cap and a deadline of `wait` per
// message, write_frame to send.
class TcpHandshakeChannel final : public HandshakeChannel {
public:
    explicit TcpHandshakeChannel(int fd, std::chrono::milliseconds wait = sync_wire::kHandshakeWait)
        : fd_(fd), wait_(wait) {}
    [[nodiscard]] std::expected<void, std::string> send(std::span<const std::uint8_t> frame) override;
    [[nodiscard]] std::expected<util::Bytes, std::string> receive() override;

private:
    int fd_;
    std::chrono::milliseconds wait_;
};

// The exchange on a TCP connection, then its 500 ms session read timeout ("set read timeout: {}").
// On failure the transport (and so the socket) is dropped.
[[nodiscard]] std::expected<EstablishedSession, std::string> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait);
[[nodiscard]] std::expected<EstablishedSession, std::string> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait);

}  // namespace sync_handshake
