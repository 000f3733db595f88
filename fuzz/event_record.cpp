// decode_event_record on arbitrary bytes; whatever decodes must encode back to a record that
// decodes to the same fields.
#include "fuzz_common.hpp"
#include "sync/wire/event_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rec = sync_parse::decode_event_record(fuzz::input(data, size));
    if (!rec) {
        FUZZ_CHECK(!rec.error().empty());
        return 0;
    }
    auto again = sync_parse::decode_event_record(sync_handshake::encode_event_record(*rec));
    FUZZ_CHECK(again && *again == *rec);
    return 0;
}
