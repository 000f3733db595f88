#include "sync/tcp_handshake.hpp"

namespace sync_handshake {

std::expected<void, std::string> TcpHandshakeChannel::send(std::span<const std::uint8_t> frame) {
    if (!abort_) return sync_transport::write_frame(fd_, frame);
    return sync_transport::write_frame(fd_, frame, {std::chrono::steady_clock::now() + wait_, abort_});
}

std::expected<util::Bytes, std::string> TcpHandshakeChannel::receive() {
    if (first_) {
        util::Bytes frame = std::move(*first_);
        first_.reset();
        return frame;
    }
    sync_transport::ReadLimits limits;
    limits.max_body = sync_wire::kMaxHandshakeFrameBody;
    limits.deadline = std::chrono::steady_clock::now() + wait_;
    limits.abort = abort_;
    return sync_transport::read_frame(fd_, limits);
}

namespace {

std::expected<EstablishedSession, std::string> finish_tcp(std::unique_ptr<sync_transport::TcpFrameTransport> transport,
                                                          std::expected<HandshakeResult, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if (auto r = sync_transport::set_read_timeout(*transport, sync_wire::kSessionReadTimeout); !r)
        return std::unexpected(std::move(r.error()));
    return EstablishedSession{std::move(result->peer_device_id), std::move(transport), std::move(result->session_key)};
}

}  // namespace

std::expected<EstablishedSession, std::string> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait, std::optional<util::Bytes> hello) {
    TcpHandshakeChannel channel(transport->fd(), wait, transport->abort_flag(), std::move(hello));
    auto result = run_responder(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

std::expected<EstablishedSession, std::string> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait) {
    TcpHandshakeChannel channel(transport->fd(), wait, transport->abort_flag());
    auto result = run_initiator(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

}  // namespace sync_handshake
