// decode_sync_message on arbitrary plaintexts; a decoded message re-encodes (canonical order) to a
// plaintext that decodes to the same message.
#include "fuzz_common.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/sync_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto msg = sync_parse::decode_sync_message(fuzz::input(data, size));
    if (!msg) return 0;
    std::vector<util::Bytes> records;
    for (const auto& r : msg->records) records.push_back(sync_handshake::encode_event_record(r));
    auto plain = sync_handshake::build_sync_message_plaintext(msg->message_id, records);
    auto again = sync_parse::decode_sync_message(plain);
    FUZZ_CHECK(again && *again == *msg);
    return 0;
}
