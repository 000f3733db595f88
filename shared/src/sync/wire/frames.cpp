#include "sync/wire/frames.hpp"

#include "util/result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace sync_transport {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf));  // GNU form: returns the text
}

std::string too_large(std::uint32_t len, std::uint32_t max) {
    return fmt::format("frame value too large: {} bytes (max {})", len, max);
}

timeval to_timeval(std::chrono::nanoseconds d) {
    if (d.count() < 0) d = std::chrono::nanoseconds::zero();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1'000'000'000) / 1000);
    // A zero timeval means "no timeout" to the kernel: keep a tiny positive timeout positive.
    if (tv.tv_sec == 0 && tv.tv_usec == 0 && d.count() > 0) tv.tv_usec = 1;
    return tv;
}

// Reads exactly out.size() bytes. Returns the error text on failure (end of stream included).
// With a deadline or an abort flag it waits for data in slices, so both are seen in time.
util::Status read_exact(int fd, std::span<std::uint8_t> out, const ReadLimits& limits) {
    const bool sliced = limits.deadline || limits.abort;
    std::size_t got = 0;
    while (got < out.size()) {
        int flags = 0;
        if (sliced) {
            if (limits.abort && limits.abort->load()) return std::unexpected(std::string("receive abandoned: stopping"));
            long long slice = limits.abort ? 100 : 60'000;
            if (limits.deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limits.deadline - Clock::now());
                if (left.count() <= 0) return std::unexpected(errno_text(ETIMEDOUT));
                slice = std::min<long long>(left.count() + 1, slice);
            }
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(slice));
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text(errno));
            }
            if (r == 0) continue;  // the flag and the deadline are tested at the top of the loop
            flags = MSG_DONTWAIT;
        }
        ssize_t n = ::recv(fd, out.data() + got, out.size() - got, flags);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected(std::string("unexpected end of stream"));
        int err = errno;
        if (err == EINTR) continue;
        if (sliced && (err == EAGAIN || err == EWOULDBLOCK)) continue;
        return std::unexpected(errno_text(err));
    }
    return {};
}

}  // namespace

util::Result<Frame> read_frame(int fd, const ReadLimits& limits) {
    std::array<std::uint8_t, sync_wire::kFrameHeaderSize> header{};
    if (auto r = read_exact(fd, header, limits); !r)
        return std::unexpected("read frame header: " + r.error());
    std::uint32_t len = util::get_u32(header.data() + 2);
    if (len > limits.max_body) return std::unexpected(too_large(len, limits.max_body));
    Frame frame(sync_wire::kFrameHeaderSize + std::size_t{len}, 0);
    std::memcpy(frame.data(), header.data(), header.size());
    if (len > 0) {
        auto body = std::span<std::uint8_t>(frame).subspan(sync_wire::kFrameHeaderSize);
        if (auto r = read_exact(fd, body, limits); !r)
            return std::unexpected("read frame value: " + r.error());
    }
    return frame;
}

util::Status write_frame(int fd, std::span<const std::uint8_t> frame, const WriteLimits& limits) {
    if (frame.size() < sync_wire::kFrameHeaderSize) return std::unexpected(std::string("frame too short for header"));
    // With limits, wait for room in short slices so the abort flag and the deadline are seen
    // even while the peer reads nothing; without, the socket's send timeout bounds each send.
    const bool sliced = limits.deadline || limits.abort;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        int flags = MSG_NOSIGNAL;
        if (sliced) {
            if (limits.abort && limits.abort->load())
                return std::unexpected(std::string("write frame: send abandoned: stopping"));
            long long slice = 100;
            if (limits.deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limits.deadline - Clock::now());
                if (left.count() <= 0) return std::unexpected(std::string("write frame: send timed out"));
                slice = std::min<long long>(left.count() + 1, slice);
            }
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(slice));
            if (r < 0 && errno != EINTR) return std::unexpected("write frame: " + errno_text(errno));
            if (r <= 0) continue;
            flags |= MSG_DONTWAIT;
        }
        ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, flags);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected(std::string("write frame: failed to write whole buffer"));
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (sliced) continue;  // the poll saw room that another write took: wait again
            return std::unexpected(std::string("write frame: send timed out"));  // the socket's send timeout
        }
        return std::unexpected("write frame: " + errno_text(err));
    }
    return {};
}

TcpFrameTransport::TcpFrameTransport(int fd, std::chrono::milliseconds send_timeout, const std::atomic<bool>* abort)
    : fd_(fd), send_timeout_(send_timeout), abort_(abort) {
    // Bound every send. This can only fail for a descriptor that is no socket, and then the
    // first send reports the problem itself.
    timeval tv = to_timeval(send_timeout);
    (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TcpFrameTransport::~TcpFrameTransport() {
    if (fd_ >= 0) ::close(fd_);
}

util::Status TcpFrameTransport::send_frame(std::span<const std::uint8_t> frame) {
    if (!abort_) return write_frame(fd_, frame);
    return write_frame(fd_, frame, {Clock::now() + send_timeout_, abort_});
}

// Completes one frame from the buffer, reading from the socket as needed.
util::Result<std::optional<Frame>> TcpFrameTransport::try_recv_frame() {
    for (;;) {
        if (buffer_.size() >= sync_wire::kFrameHeaderSize) {
            std::uint32_t len = util::get_u32(buffer_.data() + 2);
            if (len > sync_wire::kMaxFrameBody) return std::unexpected(too_large(len, sync_wire::kMaxFrameBody));
            std::size_t whole = sync_wire::kFrameHeaderSize + std::size_t{len};
            if (buffer_.size() >= whole) {
                Frame frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
                return std::optional<Frame>(std::move(frame));
            }
        }
        std::array<std::uint8_t, 8192> block;
        ssize_t n = ::recv(fd_, block.data(), block.size(), 0);
        if (n > 0) {
            buffer_.insert(buffer_.end(), block.begin(), block.begin() + n);
            continue;
        }
        if (n == 0) return std::unexpected(std::string("peer closed the connection"));
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return std::optional<Frame>();
        return std::unexpected("read: " + errno_text(err));
    }
}

util::Status set_read_timeout(TcpFrameTransport& transport, std::chrono::nanoseconds timeout) {
    timeval tv = to_timeval(timeout);
    if (::setsockopt(transport.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected("set read timeout: " + errno_text(errno));
    return {};
}

}  // namespace sync_transport
