/*
 * Keeps one JSON object per settings file in memory, loaded once when its Document is built and
 * written back by a background thread a delay after the last change, or at once by save(). One
 * mutex per Document guards the object, the dirty flag, the deadline and the stop flag, and
 * methods ending in _locked expect that mutex to be held already. Registry hands out one shared
 * Document per normalised path. The free accessors open the data directory's document through the
 * app's registry, read or change one key and, when they change something, save before returning. A
 * file that cannot be parsed is preserved under a separate name before anything overwrites it.
 */
#include "core/settings_store.hpp"

#include "core/app_state.hpp"
#include "core/token_protection.hpp"
#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace settings {

namespace {

// "{what}: {system text of err}".
std::string sys_error(const std::string& what, int err = errno) { return what + ": " + std::strerror(err); }

}  // namespace

Document::Document(std::filesystem::path path, std::chrono::milliseconds auto_save_delay)
    : path_(std::move(path)), delay_(auto_save_delay) {
    // load runs before the thread starts, so it touches doc_ without the lock, since no other
    // thread can reach this object yet.
    load();
    auto_saver_ = std::thread([this] { auto_save_loop(); });
}

Document::~Document() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the loop, which reads stopping_ only while holding the lock,
        // cannot miss it between its check and its wait.
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined before the final save and before any member is destroyed, since the thread runs on
    // this object; a failure of that last save is not reported.
    if (auto_saver_.joinable()) auto_saver_.join();
    std::lock_guard lock(mutex_);
    if (dirty_) (void)save_locked();
}

void Document::load() {
    std::error_code ec;
    // A status error is treated like a missing file, leaving doc_ as the empty object it starts
    // as.
    auto st = std::filesystem::status(path_, ec);
    if (ec || !std::filesystem::exists(st)) return;  // missing: empty document
    std::ifstream in(path_, std::ios::binary);
    std::stringstream buf;
    if (in) buf << in.rdbuf();
    // A file that exists but cannot be opened or read yields a discarded value, so it is handled
    // like malformed JSON; parsing with exceptions off also gives a discarded value on bad syntax.
    auto parsed = !in || in.bad() ? nlohmann::json(nlohmann::json::value_t::discarded)
                                  : nlohmann::json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
    // Valid JSON that is not an object, such as an array or a number, is rejected too. If keeping
    // the copy fails here, the flag stays set and save_locked tries again before replacing the
    // file.
    if (parsed.is_discarded() || !parsed.is_object()) {
        // An empty document from here on. The file may still hold what nothing else holds (the
        // database key's salt): it is kept as a copy at once, and in any case before a save
        // replaces it.
        unparsable_file_ = true;
        (void)keep_unreadable_copy_locked();
        return;
    }
    doc_ = std::move(parsed);
}

util::Status Document::keep_unreadable_copy_locked() {
    struct stat file {};
    // ENOENT means the file has vanished since load, so there is nothing to preserve; any other
    // stat failure is returned with the flag still set.
    if (::stat(path_.c_str(), &file) != 0) {
        if (errno != ENOENT) return std::unexpected(sys_error("Failed to keep a copy of the unreadable settings file"));
        unparsable_file_ = false;  // gone: nothing left to keep
        return {};
    }
    // A copy an earlier run kept of this very file (the same inode) serves again.
    for (const auto& kept : unreadable_copies(path_)) {
        struct stat copy {};
        // A matching device and inode identifies a hard link made earlier, so restarting with the
        // same malformed file does not pile up copies.
        if (::stat(kept.c_str(), &copy) == 0 && copy.st_dev == file.st_dev && copy.st_ino == file.st_ino) {
            unparsable_file_ = false;
            return {};
        }
    }
    auto copy = path_;
    // Example: settings.dat preserved at 1234 ms becomes settings.dat.unreadable-1234 beside it.
    copy += std::string(kUnreadableCopyInfix) + std::to_string(util::unix_millis_now());
    // A hard link costs no space and shares the inode that the check above recognises; when
    // linking fails for any reason, a byte copy is made instead.
    if (::link(path_.c_str(), copy.c_str()) != 0) {
        std::error_code ec;
        std::filesystem::copy_file(path_, copy, ec);
        if (ec) return std::unexpected("Failed to keep a copy of the unreadable settings file: " + ec.message());
    }
    unparsable_file_ = false;
    return {};
}

std::optional<nlohmann::json> Document::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = doc_.find(key);
    if (it == doc_.end()) return std::nullopt;
    // Returned by value, so the caller holds nothing that points into doc_ once the lock is
    // released.
    return *it;
}

void Document::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier value under the same key.
    doc_[std::string(key)] = std::move(value);
    changed_locked();
}

void Document::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = doc_.find(key);
    // Removing an absent key neither marks the document dirty nor moves the deadline.
    if (it == doc_.end()) return;
    doc_.erase(it);
    changed_locked();
}

util::Status Document::save() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

void Document::changed_locked() {
    dirty_ = true;
    // Each change pushes the deadline out again, so a burst of changes each less than delay_ apart
    // is saved once, delay_ after the last one.
    deadline_ = std::chrono::steady_clock::now() + delay_;
    cv_.notify_all();
}

void Document::auto_save_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!dirty_) {
            // An untimed wait with no predicate: spurious wakeups and notifications go round the
            // loop and recheck every flag.
            cv_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline_) {
            cv_.wait_until(lock, deadline_);  // a later change moves the deadline
            continue;
        }
        // A failed automatic save is tried again one delay later (or by the next explicit save).
        if (!save_locked()) deadline_ = std::chrono::steady_clock::now() + delay_;
    }
}

util::Status Document::save_locked() {
    const auto dir = path_.parent_path();
    std::error_code ec;
    // Only a directory this call creates gets mode 0700; an existing one keeps its permissions.
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected("Failed to create settings directory: " + ec.message());
        ::chmod(dir.c_str(), 0700);
    }
    // Printed with a two-space indent; invalid UTF-8 in strings is replaced rather than thrown on,
    // so the content itself cannot make a save fail.
    const std::string text = doc_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    const auto failed = [](int err) { return std::unexpected(sys_error("Failed to save settings file", err)); };
    auto file = util::AtomicFile::create(path_);
    if (!file) return failed(file.error());
    if (auto w = file->write_and_sync(util::as_bytes(text)); !w) return failed(w.error());
    // The new text is written and synced first, and the old file is preserved only then, right
    // before the rename; if preserving fails, its error is returned and the old file is not
    // replaced.
    if (unparsable_file_) {
        // The file on disk could not be read as a document and no copy of it could be kept
        // when it was loaded: try again before it is replaced.
        if (auto kept = keep_unreadable_copy_locked(); !kept) return kept;
    }
    if (auto r = file->replace_target(); !r) return failed(r.error());
    (void)util::sync_directory(dir);  // the file is in place; a failed flush of its name is not reported
    // Cleared only after the rename succeeds, so a failed save leaves the change pending for the
    // auto-saver or the destructor.
    dirty_ = false;
    return {};
}

std::shared_ptr<Registry> Registry::process_wide() {
    // A function-local static: built on the first call, initialised once even under concurrent
    // first calls, and the same pointer for every caller.
    static std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    return registry;
}

std::shared_ptr<Document> Registry::open(const std::filesystem::path& path, std::chrono::milliseconds auto_save_delay) {
    std::lock_guard lock(mutex_);
    // Lexical normalisation only: "dir/./settings.dat" and "dir/settings.dat" share one Document,
    // but a path through a symlink, or a relative path, does not match its absolute form.
    auto key = path.lexically_normal();
    auto it = docs_.find(key);
    // An existing document keeps the delay it was created with; auto_save_delay matters only for a
    // new one.
    if (it != docs_.end()) return it->second;
    // Constructed while the registry lock is held, so two threads opening the same path cannot
    // both load it.
    auto doc = std::make_shared<Document>(key, auto_save_delay);
    docs_.emplace(key, doc);
    return doc;
}

std::vector<std::filesystem::path> unreadable_copies(const std::filesystem::path& settings_file) {
    std::vector<std::filesystem::path> out;
    const std::string prefix = settings_file.filename().string() + std::string(kUnreadableCopyInfix);
    std::error_code ec;
    // A missing or unreadable directory, or an error midway, ends the scan quietly with what was
    // found so far.
    for (std::filesystem::directory_iterator it(settings_file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());  // the suffix is the time in milliseconds: oldest first
    return out;
}

util::Result<std::shared_ptr<Document>> open(const core::App& app) {
    auto dir = app.data_dir();
    if (!dir) return std::unexpected(dir.error());
    // Each call goes through the registry, so repeated accessor calls reuse one loaded Document
    // instead of rereading the file.
    return app.settings_registry().open(*dir / std::string(kFileName), kAutoSaveDelay);
}

namespace {

// A text member: its string, or nullopt for absent and any other JSON type.
util::Result<std::optional<std::string>> read_text(const core::App& app, std::string_view key) {
    auto doc = open(app);
    if (!doc) return std::unexpected(doc.error());
    auto v = (*doc)->get(key);
    // A member of another JSON type, such as a number, reads as absent rather than as an error.
    if (!v || !v->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(v->get<std::string>());
}

util::Result<std::string> required_text(const core::App& app, std::string_view key, const char* missing) {
    auto t = read_text(app, key);
    if (!t) return std::unexpected(t.error());
    // missing is the message returned when the key is absent or not a string.
    if (!*t) return std::unexpected(std::string(missing));
    return std::move(**t);
}

util::Status write_value(const core::App& app, std::string_view key, nlohmann::json value) {
    auto doc = open(app);
    if (!doc) return std::unexpected(doc.error());
    (*doc)->set(key, std::move(value));
    // set has already scheduled an automatic save; this save writes now and clears dirty_, so the
    // auto-saver finds nothing left to do.
    return (*doc)->save();
}

}  // namespace

util::Result<util::SecretString> get_auth_token(const core::App& app) {
    auto t = read_text(app, "auth_token");
    if (!t) return std::unexpected(t.error());
    if (!*t) return std::unexpected(std::string("No token found"));
    std::string stored = std::move(**t);
    std::optional<util::SecretString> token;
    // A value without the protection prefix is returned as stored. A protected one needs the key
    // directory, and a failure to resolve it or to decrypt ends in the same "No token found" as an
    // absent key, with the cause dropped.
    if (!token_protection::is_protected(stored)) {
        token = util::SecretString(std::move(stored));
    } else if (auto key_dir = app.secret_key_dir()) {
        token = token_protection::unprotect(*key_dir, stored);
    }
    if (!token) return std::unexpected(std::string("No token found"));
    return std::move(*token);
}

util::Result<std::string> get_organization_id(const core::App& app) {
    return required_text(app, "organization_id", "No organization ID found");
}

util::Result<std::string> read_user_id(const core::App& app) {
    return required_text(app, "user_id", "No user ID found");
}

util::Result<std::string> get_user_name(const core::App& app) {
    auto t = read_text(app, "user_name");
    if (!t) return std::unexpected(t.error());
    return t->value_or(std::string());
}

util::Result<std::string> read_user_email(const core::App& app) {
    auto t = read_text(app, "user_email");
    if (!t) return std::unexpected(t.error());
    return t->value_or(std::string());
}

util::Result<std::vector<std::uint8_t>> get_salt(const core::App& app) {
    auto t = required_text(app, "salt", "No salt found");
    if (!t) return std::unexpected(t.error());
    // The salt is stored as hex text; its bytes come from util::from_hex.
    return util::from_hex(*t);
}

util::Result<bool> read_setup_completed(const core::App& app) {
    auto doc = open(app);
    if (!doc) return std::unexpected(doc.error());
    auto v = (*doc)->get("setup_completed");
    // Any non-boolean value, such as the string "true", reads as false.
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint16_t> listen_port_from_json(const nlohmann::json& v) {
    // Values above the range wrap modulo 65536 instead of failing: 70000 & 0xFFFF gives 4464, and
    // 65536 gives 0.
    if (v.is_number_unsigned()) return static_cast<std::uint16_t>(v.get<std::uint64_t>() & 0xFFFF);
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // A negative port gives no value at all instead of wrapping.
        if (i < 0) return std::nullopt;
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(i) & 0xFFFF);
    }
    return std::nullopt;  // floats (fraction or exponent), strings, everything else
}

util::Result<std::optional<std::uint16_t>> read_listen_port(const core::App& app) {
    auto doc = open(app);
    if (!doc) return std::unexpected(doc.error());
    auto v = (*doc)->get("listen_port");
    // Absent gives an empty optional as a success; a present value of the wrong kind also gives an
    // empty optional, through listen_port_from_json.
    if (!v) return std::optional<std::uint16_t>();
    return listen_port_from_json(*v);
}

util::Status write_db_unlocked(const core::App& app, bool value) {
    return write_value(app, "db_unlocked", value);
}

util::Status write_setup_completed(const core::App& app, bool value) {
    return write_value(app, "setup_completed", value);
}

util::Status write_listen_port(const core::App& app, std::uint16_t port) {
    // Stored as a JSON unsigned integer, which listen_port_from_json reads back unchanged.
    return write_value(app, "listen_port", port);
}

util::Status clear_session_keys(const core::App& app) {
    auto doc = open(app);
    if (!doc) return std::unexpected(doc.error());
    (*doc)->remove("auth_token");
    (*doc)->remove("organization_id");
    (*doc)->remove("db_unlocked");
    // Keys that were absent change nothing, but this save still rewrites the file.
    return (*doc)->save();
}

util::Result<std::string> protect_auth_token(const core::App& app, std::string_view token) {
    auto key_dir = app.secret_key_dir();
    if (!key_dir) return std::unexpected(key_dir.error());
    // Unlike get_auth_token, a failure to resolve the key directory is returned as its own error.
    return token_protection::protect(*key_dir, token);
}

}  // namespace settings
