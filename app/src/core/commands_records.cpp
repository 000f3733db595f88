// The record commands. Each runs, in this order: argument decoding; the organisation id from
// the settings store (scoped commands); the command's own pre-checks; the db slot (poisoned,
// then empty); one data-store call while the slot is held; the JSON form of the result after
// the slot is released.
#include "core/commands.hpp"
#include "core/invoke.hpp"
#include "core/json_forms.hpp"
#include "core/settings_store.hpp"
#include "store/actions.hpp"
#include "store/communications.hpp"
#include "store/compliance.hpp"
#include "store/connectors/local_record.hpp"
#include "store/dashboard.hpp"
#include "store/debtors.hpp"
#include "store/debts.hpp"
#include "store/documents.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

namespace core {

namespace {

using util::sql::Connection;

// Error text from with_db when the db slot holds no connection, which is the state before
// unlock_database has stored one and after logout has reset it.
inline constexpr std::string_view kNotUnlocked = "Database not unlocked";
// The same device value is passed to both the connector write and the connector disable, so both
// calls address records under one device for a given organisation and connector code.
inline constexpr std::string_view kLocalDevice = "local-device";

// Evaluates expr once into var_result and, on failure, returns its error unchanged from the
// enclosing function or lambda; std::unexpected converts to Reply as well as to any util::Result,
// so it works in both. On success var is a reference into var_result, so a later std::move(var)
// moves out of the stored value. Each use declares var_result, so a name can be used only once per
// scope.
#define QUILD_TRY(var, expr)                                                  \
    auto var##_result = (expr);                                               \
    if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
    auto& var = *var##_result

// Locks the db slot and runs one data-store call on the connection. The lock is released
// before the caller writes the result.
template <class F>
auto with_db(CommandCall& c, F&& op) -> decltype(op(std::declval<Connection&>())) {
    using R = decltype(op(std::declval<Connection&>()));
    // The guard is an expected: an error here means the mutex was poisoned, and that check comes
    // before the empty-slot check. Through the guard, operator* reaches the optional connection
    // held in AppState.
    auto guard = c.state().db.lock();
    // Builds the error state of whatever result type op returns. This lets one helper serve list
    // results, util::Result<bool> and util::Status alike without the caller converting.
    if (!guard) return R(std::unexpect, std::move(guard.error()));
    if (!guard->operator*().has_value()) return R(std::unexpect, std::string(kNotUnlocked));
    // The guard is destroyed when this return completes, after op's result has been built. That
    // way, record_reply, bool_reply and null_reply format JSON with the mutex already released.
    return op(*guard->operator*());
}

// The json_forms::to_json overload is chosen by T, so the same helper formats a single record, a
// list or stats. A store error passes through as the reply's error with no JSON written.
template <class T>
Reply record_reply(util::Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json_forms::to_json(*r);
}

// Used by the delete commands: the store's bool becomes the bare JSON literal true or false
// through json_bool.
Reply bool_reply(util::Result<bool> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json_bool(*r);
}

// A util::Status carries no value on success, so the commands that return one (opt-out, disclosure
// text, connectors) reply with the JSON null text.
Reply null_reply(util::Status r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::string(kJsonNull);
}

}  // namespace

// In every command, arguments are decoded before the organisation id is read. A missing or
// malformed argument therefore fails without touching the settings store or the db slot, and the
// slot is locked only once all inputs are ready.
void register_record_commands(CommandTable& t) {
    // ---- debtors ----
    t.add("get_debtors", [](CommandCall& c) -> Reply {
        // With no arguments to decode, the settings lookup is the first step that can fail.
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::get_debtors(db, org); }));
    });
    t.add("get_debtor", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::get_debtor(db, org, id); }));
    });
    t.add("get_debtor_count", [](CommandCall& c) -> Reply {
        QUILD_TRY(org, settings::get_organization_id(c.app));
        // The count skips json_forms and is written with std::to_string as a bare JSON number; for
        // example, 42 replies with the text 42.
        QUILD_TRY(count, with_db(c, [&](Connection& db) { return debtors::get_debtor_count(db, org); }));
        return std::to_string(count);
    });
    t.add("insert_debtor", [](CommandCall& c) -> Reply {
        // args.record decodes the named argument with the given reader, so a malformed input fails
        // here before any store access.
        QUILD_TRY(input, c.args.record("input", json_forms::read_debtor_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::insert_debtor(db, org, input); }));
    });
    t.add("update_debtor", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(input, c.args.record("input", json_forms::read_debtor_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::update_debtor(db, org, id, input); }));
    });
    t.add("delete_debtor", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return bool_reply(with_db(c, [&](Connection& db) { return debtors::delete_debtor(db, org, id); }));
    });
    t.add("bulk_insert_debtors", [](CommandCall& c) -> Reply {
        // The whole list is decoded up front with read_debtor_inputs, so one bad entry fails the
        // command before the slot is locked.
        QUILD_TRY(inputs, c.args.record("inputs", json_forms::read_debtor_inputs));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::bulk_insert_debtors(db, org, inputs); }));
    });
    t.add("search_debtors", [](CommandCall& c) -> Reply {
        QUILD_TRY(query, c.args.text("query"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debtors::search_debtors(db, org, query); }));
    });
    t.add("get_dashboard_stats", [](CommandCall& c) -> Reply {
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return dashboard::get_dashboard_stats(db, org); }));
    });

    // ---- opt-outs and disclosure text ----
    t.add("set_debtor_opt_out", [](CommandCall& c) -> Reply {
        QUILD_TRY(debtor_id, c.args.text("debtorId"));
        QUILD_TRY(channel_text, c.args.text("channel"));
        QUILD_TRY(value, c.args.boolean("value"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        // The channel text is parsed after the settings lookup but before the slot. An
        // unrecognised channel therefore fails without locking the database.
        QUILD_TRY(channel, compliance::parse_opt_out_channel(channel_text));
        return null_reply(with_db(c, [&](Connection& db) { return compliance::set_debtor_opt_out(db, org, debtor_id, channel, value); }));
    });
    t.add("get_disclosure_text", [](CommandCall& c) -> Reply {
        // Takes no arguments and no organisation id, so the settings store is never read; the only
        // failures are a poisoned or empty slot and the store call. The result is an optional
        // text.
        QUILD_TRY(text, with_db(c, [&](Connection& db) { return compliance::get_disclosure_text(db); }));
        // An absent text replies with JSON null; present text is quoted and escaped by
        // util::json_string, so an empty string becomes "" rather than null.
        if (!text) return std::string(kJsonNull);
        return util::json_string(*text);
    });
    t.add("set_disclosure_text", [](CommandCall& c) -> Reply {
        // A missing text argument decodes to an empty optional instead of failing, and it is
        // passed to the store as such.
        QUILD_TRY(text, c.args.optional_text("text"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return null_reply(with_db(c, [&](Connection& db) { return compliance::set_disclosure_text(db, org, text); }));
    });

    // ---- local connectors ----
    t.add("write_local_connector_credential", [](CommandCall& c) -> Reply {
        QUILD_TRY(code, c.args.text("connectorCode"));
        QUILD_TRY(tier, c.args.text("tier"));
        QUILD_TRY(configuration, c.args.text("configuration"));
        // The credential arrives as a JSON list of byte values, decoded by args.byte_list.
        QUILD_TRY(credential, c.args.byte_list("credentialBytes"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return null_reply(with_db(c, [&](Connection& db) {
            // The record is built inside the lambda, so the decoded arguments are moved from only
            // after the slot is locked and holds a connection. Its status is always the literal
            // "ENABLED".
            connectors::local_record::LocalConnectorRecord record{std::move(code), std::move(tier), "ENABLED",
                                                                  std::move(credential), std::move(configuration)};
            return connectors::local_record::write_local_connector_credential(db, org, kLocalDevice, record);
        }));
    });
    t.add("disable_local_connector", [](CommandCall& c) -> Reply {
        QUILD_TRY(code, c.args.text("connectorCode"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        // Only the connector code is needed here; the organisation and the device value match
        // those used by the credential write.
        return null_reply(
            with_db(c, [&](Connection& db) { return connectors::local_record::disable_local_connector(db, org, kLocalDevice, code); }));
    });

    // ---- debts ----
    t.add("get_debts", [](CommandCall& c) -> Reply {
        QUILD_TRY(debtor_id, c.args.text("debtorId"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debts::get_debts(db, org, debtor_id); }));
    });
    t.add("insert_debt", [](CommandCall& c) -> Reply {
        QUILD_TRY(input, c.args.record("input", json_forms::read_debt_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debts::insert_debt(db, org, input); }));
    });
    t.add("update_debt", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(input, c.args.record("input", json_forms::read_debt_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return debts::update_debt(db, org, id, input); }));
    });
    t.add("delete_debt", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return bool_reply(with_db(c, [&](Connection& db) { return debts::delete_debt(db, org, id); }));
    });

    // ---- communications ----
    t.add("get_communications", [](CommandCall& c) -> Reply {
        QUILD_TRY(debtor_id, c.args.text("debtorId"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return communications::get_communications(db, org, debtor_id); }));
    });
    t.add("insert_communication", [](CommandCall& c) -> Reply {
        QUILD_TRY(input, c.args.record("input", json_forms::read_communication_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        // The author is read while the slot is held, after the empty-slot check.
        return record_reply(with_db(c, [&](Connection& db) -> util::Result<Communication> {
            // The lambda's explicit util::Result<Communication> return type lets this early error
            // and the store's result share one type. A missing user id returns here before any
            // insert.
            QUILD_TRY(user_id, settings::read_user_id(c.app));
            return communications::insert_communication(db, org, input, user_id);
        }));
    });
    t.add("delete_communication", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return bool_reply(with_db(c, [&](Connection& db) { return communications::delete_communication(db, org, id); }));
    });

    // ---- actions ----
    t.add("get_actions", [](CommandCall& c) -> Reply {
        QUILD_TRY(debtor_id, c.args.text("debtorId"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return actions::get_actions(db, org, debtor_id); }));
    });
    t.add("insert_action", [](CommandCall& c) -> Reply {
        QUILD_TRY(input, c.args.record("input", json_forms::read_action_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return actions::insert_action(db, org, input); }));
    });
    t.add("update_action", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(input, c.args.record("input", json_forms::read_action_input));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return record_reply(with_db(c, [&](Connection& db) { return actions::update_action(db, org, id, input); }));
    });
    t.add("delete_action", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        QUILD_TRY(org, settings::get_organization_id(c.app));
        return bool_reply(with_db(c, [&](Connection& db) { return actions::delete_action(db, org, id); }));
    });

    // ---- documents (not scoped by organisation) ----
    t.add("upload_document", [](CommandCall& c) -> Reply {
        QUILD_TRY(input, c.args.record("input", json_forms::read_document_input));
        // Documents take the storage configuration from the call rather than an organisation id. A
        // failed storage lookup ends the command before the slot is locked.
        QUILD_TRY(storage, c.storage());
        return record_reply(with_db(c, [&](Connection& db) { return documents::upload_document(db, *storage, input); }));
    });
    t.add("get_documents", [](CommandCall& c) -> Reply {
        QUILD_TRY(entity_id, c.args.text("entityId"));
        // A missing entityType decodes to an empty optional and is passed to the store as such,
        // rather than failing the command.
        QUILD_TRY(entity_type, c.args.optional_text("entityType"));
        return record_reply(with_db(c, [&](Connection& db) { return documents::get_documents(db, entity_id, entity_type); }));
    });
    t.add("delete_document", [](CommandCall& c) -> Reply {
        QUILD_TRY(id, c.args.text("id"));
        // The storage configuration bounds which file a deletion may remove.
        QUILD_TRY(storage, c.storage());
        return bool_reply(with_db(c, [&](Connection& db) { return documents::delete_document(db, *storage, id); }));
    });
}

#undef QUILD_TRY

}  // namespace core
