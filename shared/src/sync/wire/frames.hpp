#pragma once
// Frames between two devices and the connections that carry them. A frame is always one byte
// string holding its 6-byte header (u16 message type, u32 body length, big-endian) and its body.
// read_frame/write_frame are the blocking reader and writer of the handshake on a TCP socket;
// FrameTransport is what a sync session talks through, over TCP (TcpFrameTransport) or the relay.
#include "sync/wire/format.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sync_transport {

using Frame = util::Bytes;

// One connection to one peer. Dropping the transport closes the connection.
class FrameTransport {
public:
    virtual ~FrameTransport() = default;
    // Sends one whole frame (header and body).
    [[nodiscard]] virtual util::Status send_frame(std::span<const std::uint8_t> frame) = 0;
    // One whole frame, or nullopt when none completed within the connection's read timeout.
    [[nodiscard]] virtual util::Result<std::optional<Frame>> try_recv_frame() = 0;
};

// Bounds of one blocking read_frame.
struct ReadLimits {
    // Largest body accepted; a larger announced length is refused as soon as the header is read.
    std::uint32_t max_body = sync_wire::kMaxFrameBody;
    // When set, the whole frame must have arrived by then ("... Connection timed out" otherwise).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // When set, the read gives up within about a tenth of a second of the flag being set
    // ("... receive abandoned: stopping").
    const std::atomic<bool>* abort = nullptr;
};

// Reads exactly one frame from a connected TCP socket and not one byte more, so it can run on the
// socket of a TcpFrameTransport whose buffer is empty. Errors: "read frame header: {}",
// "frame value too large: {} bytes (max {})", "read frame value: {}".
[[nodiscard]] util::Result<Frame> read_frame(int fd, const ReadLimits& limits = {});

// Bounds of one write_frame beyond the socket's own send timeout.
struct WriteLimits {
    // When set, the whole frame must have gone by then ("write frame: send timed out" otherwise).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // When set, the write gives up within about a tenth of a second of the flag being set
    // ("write frame: send abandoned: stopping").
    const std::atomic<bool>* abort = nullptr;
};

// Writes one whole frame (retrying interrupted writes; never raises SIGPIPE).
// Errors: "frame too short for header", "write frame: {}".
[[nodiscard]] util::Status write_frame(int fd, std::span<const std::uint8_t> frame,
                                       const WriteLimits& limits = {});

// A connected TCP socket in blocking mode, owned by the transport, with a receive buffer of the
// bytes not yet returned as a frame. Sends time out (sync_wire::kSendTimeout unless told otherwise),
// so a peer that stops reading cannot hold the sender.
class TcpFrameTransport final : public FrameTransport {
public:
    // Takes ownership of fd. Once the abort flag (if given; it must outlive the transport) is set,
    // a pending send gives up within about a tenth of a second ("write frame: send abandoned:
    // stopping") instead of waiting out the send timeout.
    explicit TcpFrameTransport(int fd, std::chrono::milliseconds send_timeout = sync_wire::kSendTimeout,
                               const std::atomic<bool>* abort = nullptr);
    ~TcpFrameTransport() override;       // closes the socket, then frees the buffer
    TcpFrameTransport(const TcpFrameTransport&) = delete;
    TcpFrameTransport& operator=(const TcpFrameTransport&) = delete;

    int fd() const { return fd_; }
    // The flag that abandons a pending send (none when not given).
    const std::atomic<bool>* abort_flag() const { return abort_; }

    [[nodiscard]] util::Status send_frame(std::span<const std::uint8_t> frame) override;
    // Errors: "frame value too large: {} bytes (max {})", "peer closed the connection", "read: {}".
    [[nodiscard]] util::Result<std::optional<Frame>> try_recv_frame() override;

private:
    util::Bytes buffer_;
    int fd_;
    std::chrono::milliseconds send_timeout_;
    const std::atomic<bool>* abort_;
};

// Sets the read timeout of the transport's socket. Error: "set read timeout: {}".
[[nodiscard]] util::Status set_read_timeout(TcpFrameTransport& transport,
                                            std::chrono::nanoseconds timeout);

}  // namespace sync_transport
