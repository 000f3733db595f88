#pragma once
// Documents attached to a debtor: the file on disk under
// <base_dir>/<files_dir>/debtors/<entity id>/documents/<category>_<unix seconds>.<ext>
// and its row in the documents table. Not organisation-scoped and not synchronised; upload and
// delete write an audit row.
#include "store/records.hpp"
#include "store/storage_config.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

using util::Result;

// Largest accepted file content (25 MiB); larger uploads are refused with a message naming it.
inline constexpr std::size_t kMaxUploadBytes = 25u * 1024u * 1024u;

// Newest first; with an entity type only that type.
[[nodiscard]] Result<std::vector<Document>> get_documents(util::sql::Connection& conn, std::string_view entity_id,
                                                          const std::optional<std::string>& entity_type);
// Writes the file (0600; a name already taken gets "_1", "_2"... before the extension) and
// flushes it and its directory entries to disk, then in one transaction clears the earlier
// primary profile photo, inserts the row and the audit row. On any failure after the write the
// file is removed again. The content is staged under "<files_dir>/.uploads" until the row has
// committed, so an upload cut short by a crash can be found again (finish_interrupted_uploads).
[[nodiscard]] Result<Document> upload_document(util::sql::Connection& conn, const StorageConfig& storage,
                                               const DocumentInput& input);
// Deletes the row and its audit row in one transaction, then the file: only a regular file
// below the debtors directory of `storage` is removed; anything else, or a failing removal,
// leaves a "Failed to delete file: " line on standard error. True when a row was deleted.
[[nodiscard]] Result<bool> delete_document(util::sql::Connection& conn, const StorageConfig& storage,
                                           std::string_view id);

// Completes what uploads cut short by a crash left behind: for each staged upload, the stored
// file is kept when its row committed and removed when it did not; the staged name goes either
// way. Afterwards every document row has its complete file and no file of an uncommitted upload
// is left. Returns the number of uploads it finished. Run before documents are used (at unlock).
[[nodiscard]] Result<std::size_t> finish_interrupted_uploads(util::sql::Connection& conn,
                                                             const StorageConfig& storage);

}  // namespace documents
