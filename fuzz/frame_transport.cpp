// TcpFrameTransport::try_recv_frame over a socket pair fed in chunks the input chooses (u8 length,
// then that many bytes, repeated), with the reader polled until it has nothing after every chunk
// (a time-out in between). The frames returned must be exactly those of a reference split of the
// whole stream, a header announcing more than the limit must be refused as soon as it is complete,
// and the peer's close must be reported once the complete frames are out.
#include "fuzz_common.hpp"
#include "sync/wire/frames.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

namespace {

// Complete frames of the stream so far, in order; sets too_large when a header announces too much.
struct Reference {
    util::Bytes pending;
    std::deque<util::Bytes> frames;
    bool too_large = false;

    void feed(std::span<const std::uint8_t> chunk) {
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        while (!too_large && pending.size() >= 6) {
            std::uint32_t len = util::get_u32(pending.data() + 2);
            if (len > sync_wire::kMaxFrameBody) {
                too_large = true;
                break;
            }
            if (pending.size() < 6 + std::size_t{len}) break;
            frames.emplace_back(pending.begin(), pending.begin() + 6 + len);
            pending.erase(pending.begin(), pending.begin() + 6 + len);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);  // an empty socket reads as a time-out
    sync_transport::TcpFrameTransport transport(sv[0]);
    Reference ref;
    bool failed = false;

    auto drain = [&](bool closed) {
        for (;;) {
            auto r = transport.try_recv_frame();
            if (!r) {
                if (ref.too_large) {
                    FUZZ_CHECK(ref.frames.empty());
                    FUZZ_CHECK(r.error().starts_with("frame value too large: "));
                } else {
                    FUZZ_CHECK(closed && ref.frames.empty());
                    FUZZ_CHECK(r.error() == "peer closed the connection");
                }
                failed = true;
                return;
            }
            if (!r->has_value()) {
                FUZZ_CHECK(!closed);
                FUZZ_CHECK(ref.frames.empty() && !ref.too_large);
                return;
            }
            FUZZ_CHECK(!ref.frames.empty() && **r == ref.frames.front());
            ref.frames.pop_front();
        }
    };

    std::size_t pos = 0;
    while (!failed && pos < size) {
        std::size_t len = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        auto chunk = fuzz::input(data + pos, len);
        pos += len;
        if (!chunk.empty() && ::send(sv[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(len))
            break;
        ref.feed(chunk);
        drain(false);
    }
    ::close(sv[1]);
    if (!failed) drain(true);
    return 0;
}
