#include "store/documents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "store/db.hpp"
#include "store/record_columns.hpp"
#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/fd.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace documents {

namespace col = record_columns;
namespace fs = std::filesystem;
using util::sql::Connection;
using util::sql::Statement;

namespace {

// The type filter and the ordering are appended to this text by get_documents, so ?2 exists only
// when the filter was added.
constexpr std::string_view kListBase =
    "SELECT id, entity_id, entity_type, file_name, file_path, file_type,\n"
    "                file_size, category, description, uploaded_by, is_primary, created_at\n"
    "         FROM documents WHERE entity_id = ?1";
constexpr std::string_view kListTypeFilter = " AND entity_type = ?2";
constexpr std::string_view kListOrder = " ORDER BY created_at DESC";
// Clears the primary flag of every earlier document of the same entity and category;
// upload_document runs it only for a primary profile photo, before inserting the new row.
constexpr std::string_view kResetPrimary =
    "UPDATE documents SET is_primary = 0\n"
    "             WHERE entity_id = ?1 AND category = ?2";
constexpr std::string_view kInsert =
    "INSERT INTO documents (\n"
    "            id, entity_id, entity_type, file_name, file_path, file_type,\n"
    "            file_size, category, description, uploaded_by, is_primary, created_at\n"
    "        )\n"
    "        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr std::string_view kSelectPath = "SELECT file_path FROM documents WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM documents WHERE id = ?1";

// The only categories upload_document accepts; anything else is refused before any directory or
// file is made.
constexpr std::string_view kCategories[] = {"profile_photo", "id_card",    "passport",         "driver_license",
                                            "contract",      "proof_of_address", "income_proof", "collateral_photo",
                                            "other"};

bool valid_category(std::string_view c) {
    for (auto k : kCategories)
        if (c == k) return true;
    return false;
}

// Turns an errno value into the system's message text, used in every filesystem error returned
// here.
std::string os_error(int err) { return std::system_category().message(err); }

// The part of the file name after its last '.', or the whole name without one; '/', '\\', NUL
// and control characters become '_' so the stored name stays one path component.
std::string extension_of(std::string_view file_name) {
    // Example: "scan.tar.gz" gives "gz", and "a/b" (no dot) gives "a_b"; a name ending in '.'
    // gives an empty extension.
    auto dot = file_name.rfind('.');
    std::string ext(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    for (char& c : ext) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
    }
    return ext;
}

// True when `p` lies strictly below directory `dir` (both already normalised).
bool is_below(const fs::path& p, const fs::path& dir) {
    // Example: p "/f/debtors/x" below dir "/f/debtors" gives "x" and true; p equal to dir gives
    // "." and false; "/f/other" gives "../other" and false.
    auto rel = p.lexically_relative(dir);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

// Reads the columns in the order of kListBase; the first column that fails to convert ends the
// read with its error, so a row is never half filled.
Result<Document> read_document_row(const Statement& row) {
    Document d;
    auto id = col::text(row, 0);
    if (!id) return std::unexpected(id.error());
    auto entity_id = col::text(row, 1);
    if (!entity_id) return std::unexpected(entity_id.error());
    auto entity_type = col::text(row, 2);
    if (!entity_type) return std::unexpected(entity_type.error());
    auto file_name = col::text(row, 3);
    if (!file_name) return std::unexpected(file_name.error());
    auto file_path = col::text(row, 4);
    if (!file_path) return std::unexpected(file_path.error());
    auto file_type = col::text(row, 5);
    if (!file_type) return std::unexpected(file_type.error());
    auto size = col::int64(row, 6);
    if (!size) return std::unexpected(size.error());
    auto category = col::text(row, 7);
    if (!category) return std::unexpected(category.error());
    auto description = col::text_opt(row, 8);
    if (!description) return std::unexpected(description.error());
    auto uploaded_by = col::text_opt(row, 9);
    if (!uploaded_by) return std::unexpected(uploaded_by.error());
    auto primary = col::int64(row, 10);
    if (!primary) return std::unexpected(primary.error());
    auto created = col::text(row, 11);
    if (!created) return std::unexpected(created.error());
    return Document{std::move(*id),        std::move(*entity_id),   std::move(*entity_type), std::move(*file_name),
                    std::move(*file_path), std::move(*file_type),   *size,                   std::move(*category),
                    std::move(*description), std::move(*uploaded_by), *primary != 0,         std::move(*created)};
}

// Uploads under way. The content is first written and flushed under a staged name in the
// staging directory "<files_dir>/.uploads", "<document id>.<entity id in hex>", then linked
// (the same file) under its stored name in the documents directory; both names reach the disk
// before the row that names the file commits, and the staged name goes once it has. A crash
// leaves the staged name behind, from which finish_interrupted_uploads finds the upload again.
constexpr std::string_view kStagingDir = ".uploads";

// Hex-encoding the entity id keeps any byte of it out of the file name and lets
// finish_interrupted_uploads split the name at the first '.'.
std::string staged_name(std::string_view document_id, std::string_view entity_id) {
    return fmt::format("{}.{}", document_id, util::to_hex(util::as_bytes(entity_id)));
}

// Flushes a directory's entries to disk.
bool sync_dir(int dir_fd) { return ::fsync(dir_fd) == 0; }

// The path overload flushes a directory by name; it is used for the parent directories walked
// upward in upload_document.
bool sync_dir(const fs::path& dir) { return util::sync_directory(dir).has_value(); }

// The names in a directory (without "." and ".."); nullopt when it cannot be read.
std::optional<std::vector<std::string>> list_dir(int dir_fd) {
    // The descriptor is duplicated because closedir closes the descriptor fdopendir took, and the
    // caller keeps owning dir_fd.
    const int own = ::dup(dir_fd);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (dir == nullptr) {
        if (own >= 0) ::close(own);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// A directory below `parent_fd`, created (0700) when missing, opened without following a link.
// `created` tells whether this call made it.
int open_subdir(int parent_fd, const char* name, bool& created) {
    // EEXIST is not a failure, so an existing directory is reused with created left false; any
    // other mkdirat error returns -1 with errno still set for the caller.
    created = ::mkdirat(parent_fd, name, 0700) == 0;
    if (!created && errno != EEXIST) return -1;
    return ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The stored file of an upload: its name in the documents directory, linked to the staged copy.
struct StoredFile {
    std::string name;
    fs::path path;
    std::int64_t size = 0;
};

// Both names are removed on every failure after the staged file exists: `failed` unlinks the
// staged name, and the stored link is unlinked before calling it.
Result<StoredFile> write_file(int staging_fd, const std::string& staged, int docs_fd, const fs::path& docs_dir,
                              std::string_view base, std::string_view ext, const std::vector<std::uint8_t>& content) {
    auto failed = [&](int err) -> Result<StoredFile> {
        ::unlinkat(staging_fd, staged.c_str(), 0);
        return std::unexpected("Failed to save file: " + os_error(err));
    };
    StoredFile out;
    {
        // O_EXCL makes an already existing staged name fail instead of being overwritten.
        util::UniqueFd file(::openat(staging_fd, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return std::unexpected("Failed to save file: " + os_error(errno));
        if (auto w = util::write_all(file.get(), content); !w) return failed(w.error());
        // The content and the staged name are flushed before any link is made, so a stored name
        // can never reach the disk ahead of its content.
        if (::fsync(file.get()) != 0 || !sync_dir(staging_fd)) return failed(errno);
        struct stat st {};
        // The size comes from the written file itself, and is 0 when fstat fails.
        out.size = ::fstat(file.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }
    // The stored name: the first of "<base>.<ext>", "<base>_1.<ext>", ... not yet taken.
    for (unsigned n = 0;; ++n) {
        // Example: with base "b" and ext "pdf", the tries are "b.pdf", then "b_1.pdf", "b_2.pdf";
        // linkat fails with EEXIST on a taken name, so an existing file is never replaced.
        std::string name = n == 0 ? fmt::format("{}.{}", base, ext) : fmt::format("{}_{}.{}", base, n, ext);
        if (::linkat(staging_fd, staged.c_str(), docs_fd, name.c_str(), 0) == 0) {
            out.name = std::move(name);
            break;
        }
        // Any error other than a taken name, or more than 100000 taken names, ends the upload with
        // the staged file removed.
        if (errno != EEXIST || n >= 100000) return failed(errno);
    }
    // errno is saved before unlinkat can change it, so the reported error is the one from the
    // failed directory flush.
    if (!sync_dir(docs_fd)) {
        int err = errno;
        ::unlinkat(docs_fd, out.name.c_str(), 0);
        return failed(err);
    }
    out.path = docs_dir / out.name;
    return out;
}

// Removes a stored document file: only a regular file whose directory lies below the debtors
// directory. Every refusal or failure is reported on standard error and otherwise ignored.
void remove_stored_file(const StorageConfig& storage, const std::string& file_path) {
    // Returns nothing: the caller has already committed the row deletion, so a refusal here is
    // only logged.
    auto fail = [](const std::string& why) { std::fprintf(stderr, "Failed to delete file: %s\n", why.c_str()); };
    fs::path p(file_path);
    std::error_code ec;
    // Canonicalising the directory resolves links in it before the check below; the file name
    // itself is kept as given so that a final symbolic link is inspected by lstat and not
    // followed.
    fs::path dir = fs::canonical(p.parent_path(), ec);
    if (ec) return fail(ec.message());
    fs::path root = fs::canonical(db::debtors_dir(storage), ec);
    if (ec) return fail(ec.message());
    if (!is_below(dir, root) || p.filename().empty()) return fail("not a document file under the debtors directory");
    fs::path target = dir / p.filename();
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return fail(os_error(errno));
    // lstat does not follow links, so a symbolic link or directory at the stored path is refused
    // here rather than removed.
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (::unlink(target.c_str()) != 0) return fail(os_error(errno));
}

}  // namespace

// Returns an empty list when no row matches; any prepare, bind, step or column error ends the
// whole listing with that error.
Result<std::vector<Document>> get_documents(Connection& conn, std::string_view entity_id,
                                            const std::optional<std::string>& entity_type) {
    std::string sql(kListBase);
    if (entity_type) sql += kListTypeFilter;
    sql += kListOrder;
    auto st = conn.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (s = st->bind(1, entity_id); !s) return std::unexpected(s.error());
    if (entity_type)
        if (s = st->bind(2, *entity_type); !s) return std::unexpected(s.error());
    std::vector<Document> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        auto d = read_document_row(*st);
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
}

Result<Document> upload_document(Connection& conn, const StorageConfig& storage, const DocumentInput& input) {
    // Checking the id as a UUID before it is used as a directory name keeps it a single path
    // component.
    if (!util::parse_uuid(input.entity_id)) return std::unexpected("Invalid entity_id format: " + input.entity_id);
    if (!valid_category(input.category)) return std::unexpected(std::string("Invalid document category"));
    if (input.file_content.size() > kMaxUploadBytes)
        return std::unexpected(fmt::format("File too large: {} bytes; the upload limit is 25 MiB ({} bytes)",
                                           input.file_content.size(), kMaxUploadBytes));
    std::string id = util::uuid_v4();

    // The directories this upload makes for the entity go again when it fails (a debtor that
    // does not exist, for one), so a failed upload leaves no empty directory behind.
    const fs::path planned_dir = db::debtors_dir(storage) / input.entity_id;
    struct stat existing {};
    // Recorded before ensure_debtor_dir runs, because afterwards the directory exists either way
    // and it could not tell whether this upload made it.
    const bool new_entity_dir = ::lstat(planned_dir.c_str(), &existing) != 0 && errno == ENOENT;
    bool new_docs_dir = false;
    bool committed = false;
    auto remove_new_dirs = [&] {
        if (committed) return;
        if (new_docs_dir) ::rmdir((planned_dir / "documents").c_str());
        if (new_entity_dir) ::rmdir(planned_dir.c_str());
    };
    // The destructor runs remove_new_dirs on every return from here on; rmdir removes only empty
    // directories, and after success `committed` makes it do nothing.
    struct OnExit {
        decltype(remove_new_dirs)& run;
        ~OnExit() { run(); }
    } cleanup{remove_new_dirs};

    auto entity_dir = db::ensure_debtor_dir(storage, input.entity_id);
    if (!entity_dir) return std::unexpected(entity_dir.error());
    fs::path debtors_root = db::debtors_dir(storage).lexically_normal();
    fs::path docs_dir = *entity_dir / "documents";
    // The documents directory must end up strictly below the debtors directory; otherwise the
    // upload is refused with the same message as a malformed id.
    if (!is_below(docs_dir.lexically_normal(), debtors_root))
        return std::unexpected(std::string("Invalid entity_id format: ") + input.entity_id);

    // Walk into the entity's documents directory without following symbolic links.
    util::UniqueFd entity_fd(::open(entity_dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (entity_fd.get() < 0) return std::unexpected(os_error(errno));
    util::UniqueFd docs_fd(open_subdir(entity_fd.get(), "documents", new_docs_dir));
    if (docs_fd.get() < 0) return std::unexpected(os_error(errno));
    // The staging directory sits beside the debtors directory, at the same place
    // finish_interrupted_uploads opens it.
    const fs::path files_dir = debtors_root.parent_path();
    util::UniqueFd files_fd(::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (files_fd.get() < 0) return std::unexpected(os_error(errno));
    bool new_staging_dir = false;
    util::UniqueFd staging_fd(open_subdir(files_fd.get(), std::string(kStagingDir).c_str(), new_staging_dir));
    if (staging_fd.get() < 0) return std::unexpected(os_error(errno));
    // Directories made for this upload (here or by ensure_debtor_dir) reach the disk with it.
    if (new_docs_dir) {
        bool synced = sync_dir(entity_fd.get());
        // Flushes each parent up the path until base_dir or the filesystem root. Example: for
        // "<base>/<files>/debtors/E" it flushes ".../debtors", "<base>/<files>" and "<base>", then
        // stops. The entries of directories just created reach the disk before the file's.
        for (fs::path d = entity_dir->parent_path(); synced; d = d.parent_path()) {
            synced = sync_dir(d);
            if (d == storage.base_dir || d == d.parent_path()) break;
        }
        // errno still holds the failure of the last directory flush, because the loop stops right
        // after it.
        if (!synced) return std::unexpected("Failed to save file: " + os_error(errno));
    }
    if (new_staging_dir && !sync_dir(files_fd.get())) return std::unexpected("Failed to save file: " + os_error(errno));

    const std::string staged = staged_name(id, input.entity_id);
    // The stored name starts as "<category>_<unix seconds>", so two uploads of one category in the
    // same second fall through to the "_1" names of write_file.
    std::string base = fmt::format("{}_{}", input.category, util::utc_now().seconds);
    auto file = write_file(staging_fd.get(), staged, docs_fd.get(), docs_dir, base, extension_of(input.file_name),
                           input.file_content);
    if (!file) return std::unexpected(file.error());
    // The path text stored in the row and returned is the lossy UTF-8 form of the on-disk path.
    std::string path_text = util::utf8_lossy(file->path.string());

    bool is_primary = input.is_primary.value_or(false);
    std::string created_at;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        util::Status s;
        // Only a primary profile photo clears earlier primaries; other categories can hold several
        // primary rows.
        if (is_primary && input.category == "profile_photo") {
            auto st = conn.prepare_cached(kResetPrimary);
            if (!st) return std::unexpected(st.error());
            if (!(s = st->bind(1, input.entity_id)) || !(s = st->bind(2, input.category))) return s;
            if (s = st->run(); !s) return s;
        }
        created_at = util::rfc3339_now();
        auto st = conn.prepare_cached(kInsert);
        if (!st) return std::unexpected(st.error());
        // The first failing bind stops the chain and its status is returned, which rolls the
        // transaction back.
        if (!(s = st->bind(1, id)) || !(s = st->bind(2, input.entity_id)) || !(s = st->bind(3, input.entity_type)) ||
            !(s = st->bind(4, input.file_name)) || !(s = st->bind(5, path_text)) || !(s = st->bind(6, input.file_type)) ||
            !(s = st->bind(7, file->size)) || !(s = st->bind(8, input.category)) ||
            !(s = st->bind(9, input.description)) || !(s = st->bind(10, input.uploaded_by)) ||
            !(s = st->bind(11, is_primary)) || !(s = st->bind(12, created_at)))
            return s;
        if (s = st->run(); !s) return s;
        return db::insert_audit_log(conn, "UPLOAD_DOC", input.entity_id, 1, "Uploaded document: category=" + input.category);
    });
    // After this, remove_new_dirs also runs on return, so directories this upload created are
    // removed once they are empty again.
    if (!r) {
        // Nothing of a failed upload stays behind: the row work rolled back, the file goes too.
        ::unlinkat(docs_fd.get(), file->name.c_str(), 0);
        ::unlinkat(staging_fd.get(), staged.c_str(), 0);
        return std::unexpected(r.error());
    }
    // Committed: the upload is complete and its staged name is no longer needed.
    committed = true;
    ::unlinkat(staging_fd.get(), staged.c_str(), 0);
    // The row returned is built from the input and the values written, not read back from the
    // table.
    return Document{std::move(id),     input.entity_id,   input.entity_type, input.file_name,
                    std::move(path_text), input.file_type, file->size,       input.category,
                    input.description, input.uploaded_by, is_primary,        std::move(created_at)};
}

// A missing id is an error carrying kNoRows rather than false; false means the row vanished
// between the lookup and the delete.
Result<bool> delete_document(Connection& conn, const StorageConfig& storage, std::string_view id) {
    std::string file_path;
    {
        // The path is read before the transaction because the row that holds it is gone
        // afterwards.
        auto st = conn.prepare_cached(kSelectPath);
        if (!st) return std::unexpected(st.error());
        if (auto s = st->bind(1, id); !s) return std::unexpected(s.error());
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return std::unexpected(std::string(util::sql::kNoRows));
        auto p = col::text(*st, 0);
        if (!p) return std::unexpected(p.error());
        file_path = std::move(*p);
    }
    bool deleted = false;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto st = conn.prepare_cached(kDelete);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (s = st->bind(1, id); !s) return s;
        if (s = st->run(); !s) return s;
        // changes() reports the rows affected by the DELETE just run, before the audit insert adds
        // its own row.
        deleted = conn.changes() > 0;
        return db::insert_audit_log(conn, "DELETE_DOC", std::nullopt, 1, "Deleted document: " + std::string(id));
    });
    if (!r) return std::unexpected(r.error());
    // The row is gone for good before its file is touched, so a failure here never leaves a row
    // that points at a missing file.
    if (deleted) remove_stored_file(storage, file_path);
    return deleted;
}

// Returns 0 when the staging directory does not exist, which is the case before any upload has
// been made.
Result<std::size_t> finish_interrupted_uploads(Connection& conn, const StorageConfig& storage) {
    const fs::path debtors_root = db::debtors_dir(storage);
    util::UniqueFd staging_fd(::open((debtors_root.parent_path() / kStagingDir).c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (staging_fd.get() < 0) {
        if (errno == ENOENT) return std::size_t{0};
        return std::unexpected(os_error(errno));
    }
    auto names = list_dir(staging_fd.get());
    // The open succeeded, so a failure here comes from dup, fdopendir or reading the entries; the
    // error reported is whatever errno holds then.
    if (!names) return std::unexpected(os_error(errno));
    std::size_t finished = 0;
    for (const std::string& name : *names) {
        // "<document id>.<entity id in hex>"; anything else is not ours to touch.
        const auto dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string document_id = name.substr(0, dot);
        auto entity_bytes = util::from_hex(std::string_view(name).substr(dot + 1));
        if (!entity_bytes) continue;
        const std::string entity_id(entity_bytes->begin(), entity_bytes->end());
        struct stat staged {};
        if (::fstatat(staging_fd.get(), name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(staged.st_mode))
            continue;

        auto st = conn.prepare_cached(kSelectPath);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind(1, document_id); !b) return std::unexpected(b.error());
        // Whether a row with the document id exists decides the outcome: a committed upload keeps
        // its stored file and only its staged name is removed.
        auto committed = st->step();
        if (!committed) return std::unexpected(committed.error());
        // Not committed: the stored name linked to the staged file goes too.
        if (!*committed && staged.st_nlink > 1 && util::parse_uuid(entity_id)) {
            util::UniqueFd entity_fd(::open((debtors_root / entity_id).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            util::UniqueFd docs_fd(entity_fd.get() < 0 ? -1
                                        : ::openat(entity_fd.get(), "documents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            bool removed = false;
            // The stored name is unknown, so every regular file in the entity's documents
            // directory is compared by device and inode with the staged file; an unreadable or
            // missing directory gives an empty list.
            for (const auto& doc : list_dir(docs_fd.get()).value_or(std::vector<std::string>{})) {
                struct stat f {};
                if (::fstatat(docs_fd.get(), doc.c_str(), &f, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(f.st_mode) &&
                    f.st_dev == staged.st_dev && f.st_ino == staged.st_ino)
                    removed |= ::unlinkat(docs_fd.get(), doc.c_str(), 0) == 0;
            }
            if (removed) sync_dir(docs_fd.get());
        }
        // Only staged names actually removed are counted, so a name that fails to unlink is tried
        // again on the next run.
        if (::unlinkat(staging_fd.get(), name.c_str(), 0) == 0) ++finished;
    }
    // The staging directory is flushed once after the loop so the removals reach the disk.
    if (finished > 0) sync_dir(staging_fd.get());
    return finished;
}

}  // namespace documents
