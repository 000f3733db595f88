// Sync engine throughput: N change events (debtors created on one device with
// bulk_insert_debtors, before the clock starts) cross from one sync engine to another over TCP on
// loopback. The receiver runs the listening engine as the application does; the sender is a
// dialling engine given the receiver's address. The clock starts when the dialling engine starts
// and stops when both engines report Synced and the receiver holds the N debtors.
//
// Baseline, in the same run: the receiver's receive pipeline alone (ingest_sync_message on the
// receiver's engine connection of a fresh device) applying the same events in the same messages
// the session would send, batches of at most 100 built by build_outgoing_batch and sealed with
// encode_sync_message; each message is built before its clock starts. The ratio engine / baseline
// is what the whole path (handshake, session cycles, acknowledgements, offering received events
// back to their sender) costs over applying the events.
//
// Events sent per event delivered are counted at the wire: the engines talk through a loopback
// forwarder that reads the frame headers (in the clear). Every SYNC_MESSAGE a side handles is
// answered with a SYNC_ACK of one outcome per record, and a sealed SYNC_ACK of k outcomes has a
// body of 72 + 35 k bytes, so the outcomes flowing back to a side are the records it sent. The
// sender delivers N events; the receiver offers the N it received back to their origin once.
//
// The session runs with its real timing (over TCP the 500 ms read timeout, no sleeps in a cycle);
// the engine loops use the engine tests' short timing (20 ms tick, short pauses and bounds), which
// only shortens the listening engine's accept poll before the session starts. The dev backend
// runs for the engines' sign-in, endpoint registration and heartbeats, as in the engine tests.
//
//   bench-sync [--quick] [--million] [--sizes 10000,100000] [--runs R] [--engines-only] [--detail]
//
// Sizes default to 10,000 and 100,000 events; --million adds 1,000,000 (a long run: about ten
// times the 100,000 run, and the fill of the sender's database before it). With sizes n and 10 n
// both run, the growth t(10 n) / (10 t(n)) is printed: 1 is linear. Each size runs R times
// (default 1), the two sides alternating which goes first; the figures are the fastest run of
// each side. Both sides commit once per received event (the engines also once per
// acknowledgement), so the figures follow the disk's fsync latency: on a shared machine use
// several runs. --engines-only leaves the baseline out (no ratio), for checking the growth of the
// engines' time at a million events without also waiting for the baseline. --quick runs 200
// events once. --detail also runs, per size, two sessions directly against each other with
// counting transports (cycles, messages and records sent each way, duplicate deliveries, time
// blocked waiting for a frame) and times build_outgoing_batch, has_pending_events and
// count_pending_events on the sender before anything is acknowledged.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mute_stdout.hpp"
#include "store/debtors.hpp"
#include "support/engine_fixture.hpp"
#include "support/sync_fixture.hpp"
#include "sync/delivery.hpp"
#include "sync/engine.hpp"
#include "sync/pipeline.hpp"
#include "sync/session.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using sync_engine::SyncStatus;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "bench-sync: {}\n", what);
    std::exit(1);
}
template <class R>
void must(const R& r, const char* what) {
    if (!r) die(fmt::format("{}: {}", what, r.error()));
}

// A test device (fresh database files, application and engine connections), made quietly.
struct QuietDevice {
    std::unique_ptr<sync_test::Device> device = [] {
        MuteStdout mute;
        return std::make_unique<sync_test::Device>();
    }();
    sync_test::Device& operator*() { return *device; }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// About 250 bytes of data per debtor.
DebtorInput debtor_input(long i) {
    std::string n = std::to_string(i);
    nlohmann::json data = {{"contacts", {{"phone1", "+44 20 7946 " + n}, {"address", n + " High Street, Springfield"}}},
                           {"employer", "Acme Widgets Ltd"},
                           {"reference", "REF-" + n}};
    return DebtorInput{"Name" + n, "Surname" + n, "name" + n + "@example.com", "0700 900 " + n, std::move(data)};
}

// A device holding n debtors created locally (n change events, sequences 1..n).
void fill(sync_test::Device& d, long n) {
    for (long start = 0; start < n; start += 10000) {
        std::vector<DebtorInput> in;
        for (long i = start; i < std::min(n, start + 10000); ++i) in.push_back(debtor_input(i));
        must(debtors::bulk_insert_debtors(d.app, d.org, in), "bulk_insert_debtors");
    }
}

long count_debtors(util::sql::Connection& conn) {
    auto st = conn.prepare("SELECT count(*) FROM debtors");
    must(st, "prepare");
    auto row = st->step();
    must(row, "count");
    return static_cast<long>(st->column_int64(0));
}

std::span<const std::uint8_t> id_of(const sync_test::Device& d) { return {d.id.data(), d.id.size()}; }

// The sealed messages a session of the sender would send, one after the other, to a peer that
// acknowledges each before the next: batches from build_outgoing_batch on a connection of its
// own, the delivery state of a stand-in peer moved past each batch. Made one at a time, so a
// million events never sit in memory at once; the stand-in's rows are removed at the end.
class SessionMessages {
public:
    SessionMessages(sync_test::Device& sender, std::span<const std::uint8_t> key)
        : conn_([&] {
              MuteStdout mute;
              return sync_test::open_db(sender.dir.path());
          }()),
          sender_(sender),
          key_(key) {}
    ~SessionMessages() {
        auto st = conn_.prepare("DELETE FROM sync_delivery WHERE peer_device_id = ?1");
        if (st && st->bind_blob(1, stand_in_)) (void)st->run();
    }
    SessionMessages(const SessionMessages&) = delete;
    SessionMessages& operator=(const SessionMessages&) = delete;

    std::optional<util::Bytes> next() {
        auto batch = sync_engine::build_outgoing_batch(conn_, id_of(sender_), stand_in_);
        must(batch, "build_outgoing_batch");
        if (batch->empty()) return std::nullopt;
        auto frame = sync_handshake::encode_sync_message(key_, *util::parse_uuid(util::uuid_v7()), *batch);
        must(frame, "encode_sync_message");
        // Sequences of a device's own events run 1, 2, 3 ... with no holes.
        watermark_ += static_cast<std::int64_t>(batch->size());
        must(sync_engine::save_delivery_state(conn_, id_of(sender_), stand_in_, id_of(sender_), sender_.org,
                                              watermark_, {}),
             "save_delivery_state");
        ++count_;
        return std::move(*frame);
    }
    long count() const { return count_; }

private:
    util::sql::Connection conn_;
    sync_test::Device& sender_;
    std::span<const std::uint8_t> key_;
    const util::Bytes stand_in_ = util::random_bytes(16);
    std::int64_t watermark_ = 0;
    long count_ = 0;
};

// Seconds the receiver's pipeline takes for all the sender's messages; building each message is
// left out of the clock.
double run_baseline(sync_test::Device& sender, std::span<const std::uint8_t> key, long n, long& messages) {
    QuietDevice quiet;
    sync_test::Device& receiver = *quiet;
    SessionMessages source(sender, key);
    double seconds = 0;
    while (auto frame = source.next()) {
        auto start = Clock::now();
        auto r = sync_pipeline::ingest_sync_message(receiver.engine, receiver.org, key, *frame);
        seconds += seconds_since(start);
        must(r, "ingest_sync_message");
        for (const auto& o : r->outcomes)
            if (o.outcome != sync_handshake::OutcomeCode::Accepted) die("baseline: an event was not accepted");
    }
    messages = source.count();
    if (count_debtors(receiver.app) != n) die("baseline: the receiver does not hold every debtor");
    return seconds;
}

// ---- frames at the wire ----

// A loopback TCP forwarder between the dialling engine and the listening one that reads every
// frame crossing it and counts, per direction, SYNC_MESSAGE frames and the outcomes of SYNC_ACK
// frames (from the sealed body length: 72 + 35 per outcome).
class FrameCounter {
public:
    struct Direction {
        std::atomic<long> messages{0}, acks{0}, outcomes{0};
    };
    // Frames from the dialling side to the listening side, and back.
    Direction to_listener, to_dialler;

    explicit FrameCounter(std::uint16_t target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            die("frame counter: cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~FrameCounter() {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pumps_) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listener_);
    }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(target_port_);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                if (server >= 0) ::close(server);
                continue;
            }
            std::lock_guard lock(mutex_);
            fds_.push_back(client);
            fds_.push_back(server);
            pumps_.emplace_back([this, client, server] { pump(client, server, to_listener); });
            pumps_.emplace_back([this, client, server] { pump(server, client, to_dialler); });
        }
    }
    // Forwards whole frames from one socket to the other until either side closes.
    static void pump(int from, int to, Direction& d) {
        for (;;) {
            auto frame = sync_transport::read_frame(from);
            if (!frame) break;
            const auto type = util::get_u16(frame->data());
            if (type == sync_wire::code(sync_wire::MessageType::SyncMessage)) {
                ++d.messages;
            } else if (type == sync_wire::code(sync_wire::MessageType::SyncAck)) {
                ++d.acks;
                d.outcomes += static_cast<long>((frame->size() - 6 - kSealedAckFixed) / kAckOutcomeItem);
            }
            if (!sync_transport::write_frame(to, *frame)) break;
        }
        ::shutdown(to, SHUT_WR);
    }
    // A sealed SYNC_ACK body: nonce 24, the plaintext (message id item 22, count item 10, 35 per
    // outcome) and the tag 16.
    static constexpr std::size_t kSealedAckFixed = 24 + 22 + 10 + 16;
    static constexpr std::size_t kAckOutcomeItem = 35;

    std::uint16_t target_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
};

// ---- the two engines ----

struct Backend {
    DevBackendProcess process;
    std::string token = test_backend::login_token(process.url());
    util::SecretBytes org_key{util::random_bytes(32)};
};

struct EngineRun {
    double seconds = 0;
    long sender_records = 0, receiver_records = 0;  // event records each side sent
    long sender_messages = 0, receiver_messages = 0;
};

EngineRun run_engines(Backend& backend, sync_test::Device& sender, sync_test::Device& receiver, long n,
                      std::chrono::seconds limit) {
    const auto timing = engine_test::fast_timing();
    const auto port = engine_test::free_port();
    sync_engine::SyncEngineConfig cfg{backend.token, "127.0.0.1:" + std::to_string(port), {}, port};
    auto listening =
        sync_engine::start_sync_engine(std::move(receiver.engine), receiver.org, backend.org_key,
                                       engine_test::device_id(receiver), std::move(cfg), timing, backend.process.url());
    must(listening, "start_sync_engine");
    FrameCounter wire(port);
    EngineRun run;
    const auto start = Clock::now();
    auto dialling = sync_engine::start_dialling_engine(std::move(sender.engine), sender.org, backend.org_key,
                                                       engine_test::device_id(sender), backend.token,
                                                       {"127.0.0.1:" + std::to_string(wire.port())}, timing,
                                                       backend.process.url());
    const auto deadline = start + limit;
    for (;;) {
        const auto a = sync_engine::engine_status(dialling), b = sync_engine::engine_status(*listening);
        for (const auto& s : {a, b})
            if (s.kind == SyncStatus::Kind::Error || s.kind == SyncStatus::Kind::Disabled)
                die("engine stopped: " + sync_engine::status_text(s));
        const bool sa = a.kind == SyncStatus::Kind::Synced, sb = b.kind == SyncStatus::Kind::Synced;
        // The receiver also reports Synced between batches, once it has offered back all it has
        // received so far and the sender has acknowledged it, so the records are counted too.
        if (sa && sb) {
            const double at = seconds_since(start);
            if (count_debtors(receiver.app) == n) {
                run.seconds = at;
                break;
            }
        }
        if (Clock::now() > deadline) die(fmt::format("{} events did not cross within {} s", n, limit.count()));
        std::this_thread::sleep_for(1ms);
    }
    dialling.stop();
    listening->stop();
    run.sender_records = wire.to_dialler.outcomes;
    run.receiver_records = wire.to_listener.outcomes;
    run.sender_messages = wire.to_listener.messages;
    run.receiver_messages = wire.to_dialler.messages;
    return run;
}

// ---- --detail: two sessions against each other, with counting transports ----

struct Tally {
    long messages = 0, records = 0, acks = 0;       // sent
    long acked_accepted = 0, acked_known = 0;       // outcomes in the acknowledgements received
    long cycles = 0, empty_waits = 0;               // cycles; first waits that timed out
    double wait_seconds = 0, empty_wait_seconds = 0, send_seconds = 0, total_seconds = 0;
};

class CountingTransport final : public sync_transport::FrameTransport {
public:
    CountingTransport(std::unique_ptr<sync_transport::TcpFrameTransport> inner, std::span<const std::uint8_t> key,
                      Tally& tally)
        : inner_(std::move(inner)), key_(key), tally_(tally) {}
    util::Status send_frame(std::span<const std::uint8_t> frame) override {
        const auto type = util::get_u16(frame.data());
        if (type == sync_wire::code(sync_wire::MessageType::SyncMessage)) {
            ++tally_.messages;
            auto plain = sync_handshake::open_sync_message(key_, frame);
            must(plain, "open sent message");
            auto message = sync_parse::decode_sync_message(*plain);
            must(message, "decode sent message");
            tally_.records += static_cast<long>(message->records.size());
        } else {
            ++tally_.acks;
        }
        auto start = Clock::now();
        auto r = inner_->send_frame(frame);
        tally_.send_seconds += seconds_since(start);
        return r;
    }
    util::Result<std::optional<sync_transport::Frame>> try_recv_frame() override {
        auto start = Clock::now();
        auto r = inner_->try_recv_frame();
        const double s = seconds_since(start);
        tally_.wait_seconds += s;
        if (r && !*r) {
            ++tally_.empty_waits;
            tally_.empty_wait_seconds += s;
        }
        if (r && *r) note_received(**r);
        return r;
    }

private:
    void note_received(const sync_transport::Frame& frame) {
        if (util::get_u16(frame.data()) != sync_wire::code(sync_wire::MessageType::SyncAck)) return;
        auto ack = sync_handshake::decode_sync_ack(key_, frame);
        must(ack, "decode ack");
        for (const auto& o : ack->outcomes)
            (o.outcome == sync_handshake::OutcomeCode::AlreadyKnown ? tally_.acked_known : tally_.acked_accepted)++;
    }
    std::unique_ptr<sync_transport::TcpFrameTransport> inner_;
    std::span<const std::uint8_t> key_;
    Tally& tally_;
};

// Runs one session per device over one loopback connection until both report Synced and the
// receiver holds n debtors; returns the tallies (sender, receiver) and the elapsed time.
std::pair<Tally, Tally> run_counted_sessions(sync_test::Device& sender, sync_test::Device& receiver, long n,
                                             double& elapsed) {
    auto [fa, fb] = sync_test::loopback_pair();
    // Extra descriptors keep the connection open until both sessions have returned, so the side
    // that stops first does not make the other one fail on a closed connection.
    const int keep[2] = {::dup(fa), ::dup(fb)};
    const auto key = sync_test::test_session_key();
    struct Side {
        sync_test::Device& dev;
        sync_test::Device& peer;
        int fd;
        Tally tally;
        std::atomic<bool> synced{false}, stop{false};
        util::Status result;
    };
    Side sides[2] = {{sender, receiver, fa, {}, {}, {}, {}}, {receiver, sender, fb, {}, {}, {}, {}}};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (Side& s : sides) {
        threads.emplace_back([&s, &key, start] {
            auto tcp = std::make_unique<sync_transport::TcpFrameTransport>(s.fd);
            must(sync_transport::set_read_timeout(*tcp, sync_wire::kSessionReadTimeout), "read timeout");
            sync_handshake::EstablishedSession session{
                util::Bytes(s.peer.id.begin(), s.peer.id.end()),
                std::make_unique<CountingTransport>(std::move(tcp), key, s.tally), util::SecretBytes(key)};
            sync_engine::SessionContext ctx{s.dev.engine, s.dev.org, id_of(s.dev), s.stop,
                                            [&s](sync_engine::SessionStatus st) {
                                                ++s.tally.cycles;
                                                s.synced = st == sync_engine::SessionStatus::Synced;
                                            },
                                            {}};
            s.result = sync_engine::run_sync_session(std::move(session), ctx);
            s.tally.total_seconds = seconds_since(start);
        });
    }
    for (;;) {
        if (sides[0].synced && sides[1].synced && count_debtors(receiver.app) == n) break;
        if (seconds_since(start) > 3600) die("counted sessions did not finish within an hour");
        std::this_thread::sleep_for(1ms);
    }
    elapsed = seconds_since(start);
    for (Side& s : sides) s.stop = true;
    for (auto& t : threads) t.join();
    for (int fd : keep) ::close(fd);
    for (Side& s : sides) must(s.result, "session");
    return {sides[0].tally, sides[1].tally};
}

void print_tally(const char* who, const Tally& t) {
    fmt::print("    {}: {} cycles ({} ended a wait of the read timeout without a frame, {:.2f} s); sent {} messages "
               "holding {} records and {} acks; its records were acknowledged {} Accepted, {} AlreadyKnown; "
               "blocked waiting for a frame {:.2f} s, sending {:.2f} s, of {:.2f} s\n",
               who, t.cycles, t.empty_waits, t.empty_wait_seconds, t.messages, t.records, t.acks, t.acked_accepted,
               t.acked_known, t.wait_seconds, t.send_seconds, t.total_seconds);
}

template <class F>
double median_seconds(int times, F&& f) {
    std::vector<double> v;
    for (int i = 0; i < times; ++i) {
        auto start = Clock::now();
        f();
        v.push_back(seconds_since(start));
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void detail(long n) {
    QuietDevice quiet_sender, quiet_receiver;
    sync_test::Device &sender = *quiet_sender, &receiver = *quiet_receiver;
    fill(sender, n);
    const auto stand_in = util::random_bytes(16);
    const double batch = median_seconds(5, [&] {
        must(sync_engine::build_outgoing_batch(sender.engine, id_of(sender), stand_in), "build_outgoing_batch");
    });
    const double pending = median_seconds(5, [&] {
        must(sync_engine::has_pending_events(sender.engine, id_of(sender), stand_in), "has_pending_events");
    });
    const double counted = median_seconds(5, [&] {
        must(sync_engine::count_pending_events(sender.engine, id_of(sender), stand_in), "count_pending_events");
    });
    fmt::print("  detail at {}: on the sender before any acknowledgement, build_outgoing_batch {:.2f} ms, "
               "has_pending_events {:.2f} ms (what a cycle reads), count_pending_events {:.2f} ms\n",
               n, batch * 1e3, pending * 1e3, counted * 1e3);
    double elapsed = 0;
    auto [ts, tr] = run_counted_sessions(sender, receiver, n, elapsed);
    fmt::print("  two sessions directly (no engine loop, no handshake), counting: {:.2f} s\n", elapsed);
    print_tally("sender  ", ts);
    print_tally("receiver", tr);
}

std::vector<long> parse_sizes(const std::string& text) {
    std::vector<long> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        long v = std::atol(text.substr(pos, comma - pos).c_str());
        if (v <= 0) die("sizes are positive numbers separated by commas");
        out.push_back(v);
        pos = comma + 1;
    }
    return out;
}

// Both devices hold the same synchronised state. Up to 100,000 events the whole state is
// compared; above, the counts of the synchronised rows (the whole text would not fit in memory).
bool same_state(sync_test::Device& a, sync_test::Device& b, long n) {
    if (n <= 100000) return sync_test::synced_state(a.app) == sync_test::synced_state(b.app);
    for (const char* q : {"SELECT count(*) FROM debtors", "SELECT count(*) FROM entity_field_state",
                          "SELECT count(*) FROM sync_events"})
        if (a.app.query_int64(q).value_or(-1) != b.app.query_int64(q).value_or(-2)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, show_detail = false, million = false, engines_only = false;
    int runs = 1;
    std::vector<long> sizes{10000, 100000};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "--detail") show_detail = true;
        else if (a == "--million") million = true;
        else if (a == "--engines-only") engines_only = true;
        else if (a == "--sizes" && i + 1 < argc) sizes = parse_sizes(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            fmt::print(stderr,
                       "usage: bench-sync [--quick] [--million] [--sizes 10000,100000] [--runs R] [--engines-only] "
                       "[--detail]\n");
            return 2;
        }
    }
    if (million) sizes.push_back(1000000);
    if (quick) {
        sizes = {200};
        runs = 1;
    }
    try {
        Backend backend;
        const auto key = sync_test::test_session_key();
        fmt::print("bench-sync: N debtors created on one device cross to another; engine = dialling engine start "
                   "until both engines report Synced; baseline = ingest_sync_message of the same sealed batches\n");
        std::map<long, double> engine_seconds;
        for (long n : sizes) {
            double engine = 1e300, baseline = 1e300;
            long messages = 0;
            EngineRun best;
            for (int r = 0; r < runs; ++r) {
                QuietDevice quiet_sender, quiet_receiver;
                sync_test::Device &sender = *quiet_sender, &receiver = *quiet_receiver;
                fill(sender, n);
                // Alternate the order so that neither side always runs on a warmer machine.
                auto do_engine = [&] {
                    const auto limit = std::chrono::seconds(std::max<long>(600, n / 20));
                    EngineRun run = run_engines(backend, sender, receiver, n, limit);
                    if (run.seconds < engine) {
                        engine = run.seconds;
                        best = run;
                    }
                };
                auto do_baseline = [&] {
                    if (!engines_only) baseline = std::min(baseline, run_baseline(sender, key, n, messages));
                };
                if (r % 2) {
                    do_engine();
                    do_baseline();
                } else {
                    do_baseline();
                    do_engine();
                }
                if (!same_state(sender, receiver, n)) die("the two devices do not hold the same synchronised state");
            }
            engine_seconds[n] = engine;
            if (engines_only)
                fmt::print("N = {:>7}: engines {:9.3f} s ({:6.0f} events/s)\n", n, engine, n / engine);
            else
                fmt::print("N = {:>7} ({} messages): baseline {:9.3f} s ({:6.0f} events/s)   engines {:9.3f} s "
                           "({:6.0f} events/s)   ratio {:.3f}{}\n",
                           n, messages, baseline, n / baseline, engine, n / engine, engine / baseline,
                           n == 100000 ? " (goal <= 1.2)" : "");
            fmt::print("    events sent per event delivered: sender {:.3f} ({} records in {} messages for {} events), "
                       "receiver offering them back {:.3f} ({} records in {} messages) (goal <= 1.05)\n",
                       static_cast<double>(best.sender_records) / n, best.sender_records, best.sender_messages, n,
                       static_cast<double>(best.receiver_records) / n, best.receiver_records,
                       best.receiver_messages);
            std::fflush(stdout);
            if (show_detail) detail(n);
        }
        for (const auto& [n, t] : engine_seconds)
            if (auto big = engine_seconds.find(n * 10); big != engine_seconds.end())
                fmt::print("growth: engines at {} / (10 x engines at {}) = {:.3f} (1 is linear; goal <= 1.3)\n",
                           big->first, n, big->second / (10 * t));
    } catch (const std::exception& e) {
        die(e.what());
    }
    return 0;
}
