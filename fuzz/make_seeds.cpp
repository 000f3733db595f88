// Writes the seed corpus of every fuzz target: make-fuzz-seeds <corpus dir>. The seeds are valid
// messages built with the real encoders (and the fuzz targets' fixed key), so the fuzzer starts
// from inputs that reach deep into each decoder.
#include "fuzz_common.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/enrollment.hpp"
#include "sync/wire/envelope.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/result.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using util::Bytes;
// Corpus directory from the command line; it is set once in main before any write, and every seed
// path starts from it.
fs::path g_root;

// Places one seed at root/target/name, creating the target folder first. Each folder is named
// after the fuzz target that reads its seeds, and an existing file of that name is truncated and
// replaced.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(g_root / target);
    std::ofstream(g_root / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Prefixes one selector byte, which the payloads target reads as data[0] % 7 to choose a decoder:
// selector 2 followed by an action payload reaches its case 2.
Bytes with_selector(std::uint8_t sel, const Bytes& b) {
    Bytes out{sel};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}
// Unwraps an encoder Result; a failing encoder prints its message and ends the program with status
// 1, so the run stops at the first failed encoding rather than writing a bad seed.
Bytes must(util::Result<Bytes> r) {
    if (!r) {
        std::cerr << r.error() << "\n";
        std::exit(1);
    }
    return *r;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus directory, is accepted; anything else prints the usage line
    // and returns 2.
    if (argc != 2) {
        std::cerr << "usage: make-fuzz-seeds <corpus dir>\n";
        return 2;
    }
    g_root = argv[1];
    util::UuidBytes id{};
    // Each byte is 0xA0 plus its index, so no two bytes match; this one id serves below as event
    // id, message id and acknowledged-message id.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Sixteen equal bytes, used as the device in the records and in the handshake messages.
    const Bytes device(16, 0x42);

    const Bytes debtor = sync_events::encode_debtor_created("Ann", "Lee", "ann@example.org", std::nullopt, "{}");
    const Bytes update = sync_events::encode_entity_updated({{"email", std::nullopt}, {"name", "Zoë"}});
    // Arguments in order: event id, device, sequence 1, clock 5, type 1, entity 1, entity id "d1",
    // creation millis and the debtor payload.
    const Bytes rec1 = sync_handshake::encode_event_record(id, device, 1, 5, 1, 1, util::Bytes{'d', '1'}, 1700000000000, debtor);
    // The second record covers the edges: empty device and entity id, creation time 0, sequence 2,
    // clock 6, type 2, and the update payload whose email change has no value.
    const Bytes rec2 = sync_handshake::encode_event_record(id, Bytes{}, 2, 6, 2, 1, Bytes{}, 0, update);
    write("event_record", "debtor", rec1);
    write("event_record", "update-empty-fields", rec2);

    // Both records in one message plaintext, and below an empty batch, so the sync_message target
    // starts from both zero and several records.
    const Bytes msg = sync_handshake::build_sync_message_plaintext(id, {rec1, rec2});
    write("sync_message", "two-records", msg);
    write("sync_message", "empty-batch", sync_handshake::build_sync_message_plaintext(id, {}));

    write("payloads", "debtor", with_selector(0, debtor));
    write("payloads", "update", with_selector(1, update));
    write("payloads", "action", with_selector(2, sync_events::encode_action_created("d1", "CALL", "PENDING", "me", std::nullopt, "x", "{}")));
    write("payloads", "communication", with_selector(3, sync_events::encode_communication_logged("d1", "CALL", "INBOUND", "", "60", "u1")));
    const Bytes cred{1, 2, 3};
    // Connector payload with a three-byte credential; the final 5 sits where the payloads target
    // passes enabled_at when it rebuilds.
    write("payloads", "enabled", with_selector(4, sync_events::encode_connector_enabled("sms", "TIER1", cred, "{}", 5)));
    write("payloads", "disabled", with_selector(5, sync_events::encode_connector_disabled("sms", 6)));
    // Selector 6 gets no encoder call here, so its payload is written item by item:
    // length-prefixed texts and bytes under three tags, plus one u64 item.
    util::TlvWriter replaced;
    replaced.item(0x6001, sync_events::encode_len_prefixed(std::string_view("sms")));
    replaced.item(0x6003, sync_events::encode_len_prefixed(cred));
    replaced.item(0x6004, sync_events::encode_len_prefixed(std::string_view("{}")));
    replaced.u64(0x6007, 7);
    write("payloads", "replaced", with_selector(6, replaced.bytes()));

    using sync_handshake::MessageType;
    namespace t = sync_handshake::testing;
    const Bytes zeros(8, 0);
    // Envelope seeds are full sealed frames under the shared fuzz key and nonce; this one seals
    // eight zero bytes.
    write("envelope", "session-established", must(t::seal_envelope(MessageType::SessionEstablished, fuzz::kKey, fuzz::kNonce, zeros)));
    write("envelope", "sync-message", must(t::encode_sync_message(fuzz::kKey, fuzz::kNonce, id, {rec1})));
    const std::vector<sync_handshake::AckOutcome> outcomes{{id, sync_handshake::OutcomeCode::Accepted},
                                                           {id, sync_handshake::OutcomeCode::Rejected}};
    const Bytes ack = must(t::encode_sync_ack(fuzz::kKey, fuzz::kNonce, id, outcomes));
    write("envelope", "sync-ack", ack);
    // The sync_ack target decodes plaintexts, so its seeds are the sealed acks opened again under
    // the same key: one with two outcomes and one with none.
    write("sync_ack", "two-outcomes", must(sync_handshake::open_envelope(MessageType::SyncAck, fuzz::kKey, ack)));
    write("sync_ack", "no-outcomes", must(sync_handshake::open_envelope(
                                         MessageType::SyncAck, fuzz::kKey, must(t::encode_sync_ack(fuzz::kKey, fuzz::kNonce, id, {})))));

    sync_handshake::Nonce nonce{};
    nonce.fill(7);
    // Hello and reply share the leading value 1, org "org-1", the device and a nonce filled with
    // 7s. The reply adds a proof filled with 3s, which the confirm seed reuses.
    const Bytes hello = sync_handshake::encode_handshake_hello({1, "org-1", device, nonce});
    sync_handshake::Proof proof{};
    proof.fill(3);
    const Bytes reply = sync_handshake::encode_handshake_reply({1, "org-1", device, nonce, proof});
    write("handshake_messages", "hello", hello);
    write("handshake_messages", "reply", reply);
    write("handshake_messages", "confirm", sync_handshake::encode_handshake_confirm(proof));
    write("handshake_messages", "established", must(t::seal_envelope(MessageType::SessionEstablished, fuzz::kKey, fuzz::kNonce, zeros)));

    // Builds a handshake_exchange input: one role byte, then each frame written as a u16 length
    // through put_u16 followed by its bytes. The responder seed uses role 1 with hello then
    // confirm; the initiator seed uses role 0 with a reply alone.
    auto script = [](std::uint8_t role, std::initializer_list<Bytes> frames) {
        Bytes out{role};
        for (const auto& f : frames) {
            util::put_u16(out, static_cast<std::uint16_t>(f.size()));
            util::put_bytes(out, f);
        }
        return out;
    };
    write("handshake_exchange", "responder", script(1, {hello, sync_handshake::encode_handshake_confirm(proof)}));
    write("handshake_exchange", "initiator", script(0, {reply}));

    // Cuts a stream into pieces, each prefixed by a one-byte length, so frame_transport sees
    // frames split across reads; each size must stay under 256 to fit that byte.
    auto chunks = [](const Bytes& stream, std::initializer_list<std::size_t> sizes) {
        Bytes out;
        std::size_t pos = 0;
        for (std::size_t s : sizes) {
            // A size past the end is cut to what remains: in "split" the final 200 becomes the
            // bytes left after 3+4+60+1. Once the stream is used up, every later piece has length
            // 0.
            s = std::min(s, stream.size() - pos);
            out.push_back(static_cast<std::uint8_t>(s));
            out.insert(out.end(), stream.begin() + pos, stream.begin() + pos + s);
            pos += s;
        }
        return out;
    };
    // Hello, then confirm, then six more bytes, forming one stream that the chunk sizes split in
    // the middle of frames.
    Bytes two = hello;
    util::put_bytes(two, sync_handshake::encode_handshake_confirm(proof));
    util::put_bytes(two, Bytes{0, 0x10, 0, 0, 0, 0});
    write("frame_transport", "split", chunks(two, {3, 4, 60, 1, 200}));
    write("frame_transport", "too-large", chunks(Bytes{0, 0x10, 1, 0, 0, 1, 9, 9}, {5, 3}));

    // Enrollment seeds are chosen by selector. Selector 0 is a package exported with the fuzz key,
    // a salt filled with 9s and the costs named cheap. Selector 1 is a length-prefixed org id
    // followed by the key, and selector 2 is the bare org text.
    const enrollment::ArgonCosts cheap{8, 1, 1};
    std::array<std::uint8_t, 16> salt{};
    salt.fill(9);
    write("enrollment_import", "package",
          with_selector(0, must(enrollment::testing::export_enrollment_package("pw", "org-1", fuzz::kKey, salt, fuzz::kNonce, cheap))));
    Bytes inner;
    util::put_lp_text(inner, "org-1");
    util::put_bytes(inner, fuzz::kKey);
    write("enrollment_import", "inner", with_selector(1, inner));
    write("enrollment_import", "export", with_selector(2, Bytes{'o', 'r', 'g', '-', '1'}));

    // The pipeline target draws every value from its input: fixed pseudo-random bytes of a few
    // lengths start it with messages of several records.
    std::uint32_t lcg = 12345;
    // Three lengths of bytes from a linear congruential sequence seeded with 12345, keeping the
    // top byte of each step; the fixed seed makes the same corpus on every run.
    for (std::size_t len : {64u, 512u, 4096u}) {
        Bytes b(len);
        for (auto& x : b) x = static_cast<std::uint8_t>((lcg = lcg * 1103515245u + 12345u) >> 24);
        write("receive_pipeline", "random-" + std::to_string(len), b);
    }
    return 0;
}
