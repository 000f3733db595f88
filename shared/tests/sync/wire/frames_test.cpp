// Frames over real loopback TCP sockets: the blocking reader and writer, the buffered reader of
// TcpFrameTransport, the body-length limits and the time bounds.
#include <gtest/gtest.h>

#include "sync/wire/frames.hpp"
#include "util/result.hpp"
#include "wire_test_support.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

using sync_transport::Frame;
using sync_transport::TcpFrameTransport;
using util::Bytes;
using wire_test::Fd;

// Largest single allocation made by this thread while watching is on: shows that a refused frame
// never sets memory aside for its body. Under AddressSanitizer its allocator hook reports every
// allocation; elsewhere a counting replacement of operator new does.
namespace {
thread_local bool t_watch = false;
thread_local std::size_t t_largest = 0;
void note_allocation(std::size_t n) {
    if (t_watch && n > t_largest) t_largest = n;
}
}  // namespace
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void malloc_hook(const volatile void*, std::size_t n) { note_allocation(n); }
void free_hook(const volatile void*) {}
const bool kHooked = __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook) != 0;
}  // namespace
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    note_allocation(n);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

Bytes frame(std::uint16_t type, std::size_t body_len, std::uint8_t fill = 0x5A) {
    Bytes f;
    util::put_u16(f, type);
    util::put_u32(f, static_cast<std::uint32_t>(body_len));
    f.insert(f.end(), body_len, fill);
    return f;
}
Bytes header(std::uint16_t type, std::uint32_t len) {
    Bytes h;
    util::put_u16(h, type);
    util::put_u32(h, len);
    return h;
}
Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

TEST(Frames, WriteThenReadExactlyOneFrameAtATime) {
    auto [a, b] = wire_test::tcp_pair();
    const Bytes empty = frame(0x10, 0), f1 = frame(0x02, 37, 1), f2 = frame(0x11, 5000, 2);
    ASSERT_TRUE(sync_transport::write_frame(a.get(), empty));
    ASSERT_TRUE(sync_transport::write_frame(a.get(), cat(f1, f2)));  // two frames in one write

    auto r0 = sync_transport::read_frame(b.get());
    ASSERT_TRUE(r0) << r0.error();
    EXPECT_EQ(*r0, empty);
    auto r1 = sync_transport::read_frame(b.get());
    ASSERT_TRUE(r1) << r1.error();
    EXPECT_EQ(*r1, f1);
    // read_frame took no byte beyond its frame: the transport on the same socket gets the next one.
    TcpFrameTransport t(b.release());
    auto r2 = t.try_recv_frame();
    ASSERT_TRUE(r2 && r2->has_value());
    EXPECT_EQ(**r2, f2);
}

TEST(Frames, WriterRefusesShortFramesAndTheReadersReportEnds) {
    auto [a, b] = wire_test::tcp_pair();
    EXPECT_EQ(sync_transport::write_frame(a.get(), Bytes(5, 1)).error(), "frame too short for header");
    EXPECT_TRUE(wire_test::nothing_pending(b.get()));

    // The peer closes inside the body, then before a header.
    wire_test::send_all(a.get(), cat(header(0x10, 10), Bytes(4, 0)).data(), 10);
    a.reset();
    auto body = sync_transport::read_frame(b.get());
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().starts_with("read frame value: ")) << body.error();
    auto head = sync_transport::read_frame(b.get());
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().starts_with("read frame header: ")) << head.error();

    // Writing to a socket whose peer is gone fails with a text, and does not raise SIGPIPE.
    auto [c, d] = wire_test::tcp_pair();
    d.reset();
    util::Status w;
    for (int i = 0; i < 100 && w; ++i) w = sync_transport::write_frame(c.get(), frame(0x10, 100000));
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("write frame: ")) << w.error();
}

TEST(Frames, LargestBodyIsAcceptedByBothReaders) {
    const Bytes big = frame(0x10, sync_wire::kMaxFrameBody, 7);
    auto [a, b] = wire_test::tcp_pair();
    std::thread writer([&, fd = a.get()] {
        EXPECT_TRUE(sync_transport::write_frame(fd, big));
        EXPECT_TRUE(sync_transport::write_frame(fd, big));
    });
    auto r = sync_transport::read_frame(b.get());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), big.size());
    TcpFrameTransport t(b.release());
    ASSERT_TRUE(sync_transport::set_read_timeout(t, std::chrono::seconds(30)));
    auto r2 = t.try_recv_frame();
    writer.join();
    ASSERT_TRUE(r2 && r2->has_value());
    EXPECT_TRUE(**r2 == big);
}

TEST(Frames, AnnouncedLengthAboveTheLimitIsRefusedAtOnceWithoutAllocating) {
    struct Case { std::uint32_t len; std::uint32_t max; const char* error; };
    const Case cases[] = {
        {16777217, sync_wire::kMaxFrameBody, "frame value too large: 16777217 bytes (max 16777216)"},
        {0xFFFFFFFF, sync_wire::kMaxFrameBody, "frame value too large: 4294967295 bytes (max 16777216)"},
        {65537, sync_wire::kMaxHandshakeFrameBody, "frame value too large: 65537 bytes (max 65536)"},
    };
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(kHooked);
#endif
    for (const auto& c : cases) {
        // Only the header is ever sent and the peer stays open: a reader that waited would hang.
        auto [a, b] = wire_test::tcp_pair();
        wire_test::send_all(a.get(), header(0x10, c.len).data(), 6);
        t_largest = 0;
        t_watch = true;
        auto r = sync_transport::read_frame(b.get(), {c.max, std::nullopt});
        t_watch = false;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_LT(t_largest, 4096u);
    }

    auto [a, b] = wire_test::tcp_pair();
    const Bytes ok = frame(0x11, 3);
    wire_test::send_all(a.get(), cat(ok, header(0x10, 16777217)).data(), ok.size() + 6);
    TcpFrameTransport t(b.release());
    ASSERT_TRUE(sync_transport::set_read_timeout(t, std::chrono::seconds(30)));
    auto first = t.try_recv_frame();
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ(**first, ok);
    for (int i = 0; i < 2; ++i) {  // the buffer is left as it was: the same answer again
        t_largest = 0;
        t_watch = true;
        auto r = t.try_recv_frame();
        t_watch = false;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "frame value too large: 16777217 bytes (max 16777216)");
        EXPECT_LT(t_largest, 65536u);
    }
}

TEST(TcpFrameTransport, KeepsPartialFramesAcrossTimeoutsAndBufferedFramesAcrossCalls) {
    auto [a, b] = wire_test::tcp_pair();
    TcpFrameTransport t(b.release());
    ASSERT_TRUE(sync_transport::set_read_timeout(t, std::chrono::milliseconds(50)));

    auto none = t.try_recv_frame();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const Bytes f = frame(0x10, 20000, 3);
    wire_test::send_all(a.get(), f.data(), 9);  // header and 3 body bytes, then a pause
    auto partial = t.try_recv_frame();
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->has_value());
    wire_test::send_all(a.get(), f.data() + 9, f.size() - 9);
    auto whole = t.try_recv_frame();
    ASSERT_TRUE(whole && whole->has_value());
    EXPECT_EQ(**whole, f);

    // Three frames in one write, then the peer closes: each call returns one buffered frame,
    // without needing the socket, and only then is the close reported.
    const Bytes g1 = frame(0x11, 0), g2 = frame(0x10, 1), g3 = frame(0x05, 48);
    Bytes all = cat(cat(g1, g2), g3);
    wire_test::send_all(a.get(), all.data(), all.size());
    a.reset();
    for (const Bytes* g : {&g1, &g2, &g3}) {
        auto r = t.try_recv_frame();
        ASSERT_TRUE(r && r->has_value());
        EXPECT_EQ(**r, *g);
    }
    auto closed = t.try_recv_frame();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "peer closed the connection");
}

TEST(TcpFrameTransport, PeerClosingInsideAFrame) {
    auto [a, b] = wire_test::tcp_pair();
    TcpFrameTransport t(b.release());
    const Bytes f = frame(0x10, 100);
    wire_test::send_all(a.get(), f.data(), 50);
    a.reset();
    auto r = t.try_recv_frame();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "peer closed the connection");
}

TEST(Frames, DeadlineBoundsASilentOrTricklingPeer) {
    using namespace std::chrono;
    {
        auto [a, b] = wire_test::tcp_pair();
        auto r = sync_transport::read_frame(b.get(), {sync_wire::kMaxHandshakeFrameBody, steady_clock::now() + 100ms});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "read frame header: Connection timed out");
    }
    {
        // A byte every 20 ms keeps the connection busy but never finishes the frame in time.
        auto [a, b] = wire_test::tcp_pair();
        std::atomic<bool> stop{false};
        std::thread trickle([&, fd = a.get()] {
            const Bytes f = frame(0x02, 1000);
            for (std::size_t i = 0; i < f.size() && !stop; ++i) {
                wire_test::send_all(fd, &f[i], 1);
                std::this_thread::sleep_for(20ms);
            }
        });
        auto r = sync_transport::read_frame(b.get(), {sync_wire::kMaxHandshakeFrameBody, steady_clock::now() + 400ms});
        stop = true;
        trickle.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "read frame value: Connection timed out");
    }
}

TEST(TcpFrameTransport, SendTimesOutWhenThePeerStopsReading) {
    auto [a, b] = wire_test::tcp_pair();
    TcpFrameTransport t(a.release(), std::chrono::milliseconds(200));
    const Bytes big = frame(0x10, 8 * 1024 * 1024);
    util::Status r;
    for (int i = 0; i < 64 && r; ++i) r = t.send_frame(big);  // the peer never reads
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "write frame: send timed out");
}
