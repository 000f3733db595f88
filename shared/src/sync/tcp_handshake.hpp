#pragma once
// The handshake over a TCP connection: the channel that carries its frames on the socket, and the
// exchange of each side ending in the established session the sync session runs on.
#include "sync/wire/format.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sync_handshake {

// The handshake over a TCP socket: read_frame with the 64 KiB cap and a deadline of `wait` per
// message, write_frame to send. With an abort flag (which must outlive the channel) a wait for
// the peer, or a send, gives up within about a tenth of a second of the flag being set. A first
// frame already read from the socket is handed out by the first receive().
class TcpHandshakeChannel final : public HandshakeChannel {
public:
    explicit TcpHandshakeChannel(int fd, std::chrono::milliseconds wait = sync_wire::kHandshakeWait,
                                 const std::atomic<bool>* abort = nullptr, std::optional<util::Bytes> first = {})
        : fd_(fd), wait_(wait), abort_(abort), first_(std::move(first)) {}
    [[nodiscard]] util::Status send(std::span<const std::uint8_t> frame) override;
    [[nodiscard]] util::Result<util::Bytes> receive() override;

private:
    int fd_;
    std::chrono::milliseconds wait_;
    const std::atomic<bool>* abort_;
    std::optional<util::Bytes> first_;
};

// The exchange on a TCP connection, then its 500 ms session read timeout ("set read timeout: {}").
// On failure the transport (and so the socket) is dropped. The transport's abort flag, if any,
// also ends the exchange's waits. The responder may be handed the peer's HELLO frame when it has
// already been read from the socket.
[[nodiscard]] util::Result<EstablishedSession> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait, std::optional<util::Bytes> hello = {});
[[nodiscard]] util::Result<EstablishedSession> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait);

}  // namespace sync_handshake
