// The openers of sealed frames on arbitrary frames under a fixed key, and the frame-header check.
// A frame that opens must be one sealed under that key: resealing its plaintext with its own
// nonce gives the same bytes.
#include "fuzz_common.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/envelope.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/sync_message.hpp"

#include <cstring>

using sync_handshake::MessageType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto frame = fuzz::input(data, size);
    for (MessageType t : {MessageType::SessionEstablished, MessageType::SyncMessage, MessageType::SyncAck,
                          MessageType::HandshakeHello}) {
        (void)sync_handshake::check_outer_header(frame, t);
        auto plain = sync_handshake::open_envelope(t, fuzz::kKey, frame);
        if (!plain) continue;
        sync_handshake::Nonce nonce;
        std::memcpy(nonce.data(), data + 6, nonce.size());
        auto resealed = sync_handshake::testing::seal_envelope(t, fuzz::kKey, nonce, *plain);
        FUZZ_CHECK(resealed && std::equal(resealed->begin(), resealed->end(), frame.begin(), frame.end()));
    }
    auto sm = sync_handshake::open_sync_message(fuzz::kKey, frame);
    auto generic = sync_handshake::open_envelope(MessageType::SyncMessage, fuzz::kKey, frame);
    FUZZ_CHECK(sm.has_value() == generic.has_value());
    (void)sync_handshake::decode_sync_ack(fuzz::kKey, frame);
    (void)sync_handshake::decode_session_established(fuzz::kKey, frame);
    return 0;
}
