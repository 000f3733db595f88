#pragma once
// Test devices for the sync engine: real SQLCipher files in temp directories, local writes that
// go through the real change-event recorder, sealed messages, and two sync sessions run against
// each other over a loopback TCP connection until both report nothing left to deliver.
#include "store/sync_events.hpp"
#include "support/temp_dir.hpp"
#include "sync/session.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/frames.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sync_test {

using TempDir = test_support::TempDir;

// Opens (creating and migrating) the case database under dir with a fixed test key.
util::sql::Connection open_db(const std::filesystem::path& dir);

inline constexpr const char* kOrg = "ORG-TEST";

// One installation: its files, the application's connection, the engine's connection and its
// device id.
struct Device {
    explicit Device(std::string org = kOrg);
    TempDir dir;
    std::string org;
    util::sql::Connection app;
    util::sql::Connection engine;
    sync_events::DeviceId id{};
};

using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Local writes as the record operations make them: the row change and its change event in one
// write transaction on the application's connection. Each returns the record id.
std::string create_debtor(Device& d, const std::string& name, const std::string& surname,
                          std::optional<std::string> email = std::nullopt, std::optional<std::string> phone = std::nullopt,
                          const std::string& data = "{}");
std::string create_action(Device& d, const std::string& debtor_id, const std::string& type = "CALL",
                          const std::string& status = "PENDING", std::optional<std::string> description = std::nullopt);
std::string log_communication(Device& d, const std::string& debtor_id, const std::string& type = "NOTE",
                              const std::string& direction = "OUTBOUND", const std::string& content = "hello");
// An ENTITY_UPDATED of (field name, value) pairs; entity is "debtor", "action" or "communication".
void update_entity(Device& d, const std::string& entity, const std::string& id, const Fields& fields);
void enable_connector(Device& d, const std::string& code, const std::string& tier, const std::string& credential,
                      const std::string& configuration = "{}");
void disable_connector(Device& d, const std::string& code);

// The synchronised state of a database as text: the columns received events write, the
// synchronised connector columns, the winners of entity_field_state and the stored event ids.
std::string synced_state(util::sql::Connection& conn);

// How sync_pair runs the two sessions.
struct PairOptions {
    std::chrono::seconds timeout{120};
    // The transports' read timeout (the engine uses 500 ms; tests default shorter).
    std::chrono::milliseconds read_timeout{20};
    std::chrono::milliseconds resend_after = sync_engine::kResendAfter;
    // When set, the first device's session talks through the transport this makes of its own (to
    // watch the frames, or lose some).
    std::function<std::unique_ptr<sync_transport::FrameTransport>(std::unique_ptr<sync_transport::FrameTransport>)>
        wrap_first;
};

// Runs a session on each device over one loopback TCP connection until both have reported
// Synced for several cycles in a row, then stops both. Returns the first session error, if any.
[[nodiscard]] util::Status sync_pair(Device& a, Device& b, const PairOptions& options);
[[nodiscard]] util::Status sync_pair(
    Device& a, Device& b, std::chrono::seconds timeout = std::chrono::seconds(120),
    std::chrono::milliseconds read_timeout = std::chrono::milliseconds(20));

// Polls pred until it holds or the limit has passed; the last answer of pred.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// One loopback TCP connection (127.0.0.1): (client fd, server fd).
std::pair<int, int> loopback_pair();

// ---- hand-made messages -------------------------------------------------------------------

std::vector<std::uint8_t> test_session_key();
// Reads stored events (in rowid order) back as event records, as a session would send them.
std::vector<sync_parse::EventRecord> stored_events(util::sql::Connection& conn, const std::string& where = "1");
// A sealed SYNC_MESSAGE frame holding the records, under test_session_key().
util::Bytes seal_message(const std::vector<sync_parse::EventRecord>& records);
// An event record with a fresh id and the given fields; created_at is now.
sync_parse::EventRecord make_event(const std::vector<std::uint8_t>& device, std::uint64_t sequence,
                                   std::uint64_t clock, std::uint16_t event_type, std::uint8_t entity_type,
                                   const std::string& entity_id, util::Bytes payload);

}  // namespace sync_test
