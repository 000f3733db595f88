/*
 * Carries handshake frames over a TCP socket and turns a finished handshake into an established
 * session. respond_over_tcp and initiate_over_tcp build a TcpHandshakeChannel on the transport's
 * descriptor and abort flag, and run the responder or initiator exchange through it. finish_tcp
 * then sets the session read timeout and moves the transport into the EstablishedSession; on
 * either failure the transport is dropped along with the error.
 */
#include "sync/tcp_handshake.hpp"

#include "util/result.hpp"

namespace sync_handshake {

util::Status TcpHandshakeChannel::send(std::span<const std::uint8_t> frame) {
    // Without an abort flag the write has no deadline; with one, it gets a deadline of wait_ from
    // now plus the flag, so setting the flag can end a stalled send.
    if (!abort_) return sync_transport::write_frame(fd_, frame);
    return sync_transport::write_frame(fd_, frame, {std::chrono::steady_clock::now() + wait_, abort_});
}

util::Result<util::Bytes> TcpHandshakeChannel::receive() {
    // A frame already read from the socket, such as the peer's HELLO, is returned once; reset()
    // empties first_ so that every later call reads the socket.
    if (first_) {
        util::Bytes frame = std::move(*first_);
        first_.reset();
        return frame;
    }
    sync_transport::ReadLimits limits;
    limits.max_body = sync_wire::kMaxHandshakeFrameBody;
    // Each read gets its own deadline, wait_ from this call, so the whole handshake can take
    // several waits.
    limits.deadline = std::chrono::steady_clock::now() + wait_;
    limits.abort = abort_;
    return sync_transport::read_frame(fd_, limits);
}

namespace {

util::Result<EstablishedSession> finish_tcp(std::unique_ptr<sync_transport::TcpFrameTransport> transport,
                                            util::Result<HandshakeResult> result) {
    // The handshake error is returned first; on either failure path the unique_ptr goes out of
    // scope here, closing the socket.
    if (!result) return std::unexpected(std::move(result.error()));
    if (auto r = sync_transport::set_read_timeout(*transport, sync_wire::kSessionReadTimeout); !r)
        return std::unexpected(std::move(r.error()));
    return EstablishedSession{std::move(result->peer_device_id), std::move(transport), std::move(result->session_key)};
}

}  // namespace

util::Result<EstablishedSession> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait, std::optional<util::Bytes> hello) {
    // The channel keeps only the raw descriptor and the flag pointer, so the transport must stay
    // alive while the exchange runs; it is moved into finish_tcp only after run_responder returns.
    TcpHandshakeChannel channel(transport->fd(), wait, transport->abort_flag(), std::move(hello));
    auto result = run_responder(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

util::Result<EstablishedSession> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait) {
    TcpHandshakeChannel channel(transport->fd(), wait, transport->abort_flag());
    auto result = run_initiator(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

}  // namespace sync_handshake
