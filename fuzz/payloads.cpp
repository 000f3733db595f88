// The seven change-event payload decoders (first byte selects one). Payloads that decode are
// rebuilt with the local writers' builders where one exists and must decode to the same record.
#include "fuzz_common.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"

namespace {
// Borrows an optional string as an optional view into it. The view is used only within the same
// encoder call, while the decoded record p still owns the text.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, so nothing is decoded.
    if (size == 0) return 0;
    const auto payload = fuzz::input(data + 1, size - 1);
    // The first byte picks the decoder modulo 7 and the rest is the payload: a first byte of 9
    // selects case 2, the action decoder, on the remaining size - 1 bytes.
    switch (data[0] % 7) {
    case 0:
        if (auto p = sync_parse::decode_debtor_created(payload)) {
            auto again = sync_parse::decode_debtor_created(sync_events::encode_debtor_created(
                p->name, p->surname, view(p->email), view(p->phone), view(p->data_json)));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    case 1:
        if (auto p = sync_parse::decode_entity_updated(payload)) {
            // A decoded update must carry at least one field change.
            FUZZ_CHECK(!p->empty());
            std::vector<sync_events::ChangeRecord> changes;
            // Decoded changes are copied, in decoded order, into the writer's ChangeRecord shape
            // of name and optional value.
            for (const auto& c : *p) changes.push_back({c.field_name, c.field_value});
            auto again = sync_parse::decode_entity_updated(sync_events::encode_entity_updated(changes));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    case 2:
        // Only actions that carry data_json take the round trip, because the action encoder takes
        // that value as a required text.
        if (auto p = sync_parse::decode_action_created(payload); p && p->data_json) {
            auto again = sync_parse::decode_action_created(sync_events::encode_action_created(
                p->debtor_id, p->action_type, p->status, view(p->assigned_to), view(p->due_date),
                view(p->description), *p->data_json));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    case 3:
        if (auto p = sync_parse::decode_communication_logged(payload)) {
            auto again = sync_parse::decode_communication_logged(sync_events::encode_communication_logged(
                p->debtor_id, p->communication_type, p->direction, p->content, view(p->duration), p->created_by));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    case 4:
        if (auto p = sync_parse::decode_connector_enabled(payload)) {
            auto again = sync_parse::decode_connector_enabled(sync_events::encode_connector_enabled(
                p->connector_code, p->tier, p->credential_value, p->configuration, p->enabled_at));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    case 5:
        if (auto p = sync_parse::decode_connector_disabled(payload)) {
            auto again = sync_parse::decode_connector_disabled(
                sync_events::encode_connector_disabled(p->connector_code, p->disabled_at));
            FUZZ_CHECK(again && *again == *p);
        }
        break;
    // Selector 6 is only decoded; there is no rebuild and compare.
    default: (void)sync_parse::decode_connector_credential_replaced(payload); break;
    }
    return 0;
}
