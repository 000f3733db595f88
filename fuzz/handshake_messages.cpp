// The handshake message decoders (HELLO, REPLY, CONFIRM, SESSION_ESTABLISHED) on arbitrary
// frames; decoded HELLO and REPLY messages encode back to the very same frame.
#include "fuzz_common.hpp"
#include "sync/wire/handshake.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto frame = fuzz::input(data, size);
    if (auto hello = sync_handshake::decode_handshake_hello(frame)) {
        auto enc = sync_handshake::encode_handshake_hello(*hello);
        FUZZ_CHECK(std::equal(enc.begin(), enc.end(), frame.begin(), frame.end()));
    }
    if (auto reply = sync_handshake::decode_handshake_reply(frame)) {
        auto enc = sync_handshake::encode_handshake_reply(*reply);
        FUZZ_CHECK(std::equal(enc.begin(), enc.end(), frame.begin(), frame.end()));
    }
    if (auto proof = sync_handshake::decode_handshake_confirm(frame)) {
        auto enc = sync_handshake::encode_handshake_confirm(*proof);
        FUZZ_CHECK(std::equal(enc.begin(), enc.end(), frame.begin(), frame.end()));
    }
    (void)sync_handshake::decode_session_established(fuzz::kKey, frame);
    return 0;
}
