#pragma once
// The groups of commands that make up the command table (see invoke.hpp).
namespace core {

class CommandTable;

// get_salt, get_auth_token, get_organization_id, get_user_name, get_user_email,
// get_setup_completed, set_setup_completed.
void register_store_commands(CommandTable& table);
// The record commands: debtors, dashboard, opt-outs and disclosure text, debts, actions,
// communications, documents and local connectors.
void register_record_commands(CommandTable& table);
// login (auth_login.hpp).
void register_auth_commands(CommandTable& table);
// unlock_database, logout, is_database_unlocked, database_exists (commands_session.hpp).
void register_session_commands(CommandTable& table);
// enable_sync, export_enrollment_package, import_enrollment_package (commands_sync.hpp).
void register_sync_commands(CommandTable& table);
// start_sync_engine, stop_sync_engine, sync_engine_status (commands_engine.cpp).
void register_engine_commands(CommandTable& table);

}  // namespace core
