// The SYNC_ACK decoder on arbitrary plaintexts; each is also sealed under a fixed key and decoded
// through the frame path, which must agree. A decoded ack re-encodes to one that decodes equal.
#include "fuzz_common.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto plain = fuzz::input(data, size);
    auto ack = sync_handshake::decode_sync_ack_plaintext(plain);
    auto frame = sync_handshake::testing::seal_envelope(sync_handshake::MessageType::SyncAck, fuzz::kKey,
                                                        fuzz::kNonce, plain);
    FUZZ_CHECK(frame.has_value());
    auto via_frame = sync_handshake::decode_sync_ack(fuzz::kKey, *frame);
    FUZZ_CHECK(ack.has_value() == via_frame.has_value());
    if (!ack) {
        FUZZ_CHECK(ack.error() == via_frame.error());
        return 0;
    }
    FUZZ_CHECK(*ack == *via_frame);
    auto again = sync_handshake::testing::encode_sync_ack(fuzz::kKey, fuzz::kNonce, ack->acknowledged_message_id,
                                                          ack->outcomes);
    FUZZ_CHECK(again.has_value());
    auto decoded = sync_handshake::decode_sync_ack(fuzz::kKey, *again);
    FUZZ_CHECK(decoded && *decoded == *ack);
    return 0;
}
