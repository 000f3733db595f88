// Document uploads and deletes: the file layout on disk, name collisions, the primary profile
// photo, nothing left behind by a failed upload, and deletes that only ever remove a regular
// file below the debtors directory.
#include "records_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "store/documents.hpp"
#include "util/time.hpp"

using namespace records_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// By default the document belongs to a debtor, is a four-byte passport PDF named scan.pdf, and
// leaves is_primary unset.
DocumentInput doc(std::string entity_id, std::string category = "passport", std::string file_name = "scan.pdf",
                  std::vector<std::uint8_t> content = {'%', 'P', 'D', 'F'}, std::optional<bool> primary = std::nullopt) {
    DocumentInput in;
    in.entity_id = std::move(entity_id);
    in.entity_type = "debtor";
    in.file_name = std::move(file_name);
    in.file_content = std::move(content);
    in.file_type = "application/pdf";
    in.category = std::move(category);
    in.is_primary = primary;
    return in;
}

// Reads the whole file as bytes. A missing file yields an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class DocumentsTest : public RecordsTest {
protected:
    // dir_ is the fixture's directory, and storage() places uploaded files under
    // data/files/debtors there.
    fs::path debtors_root() { return dir_ / "data" / "files" / "debtors"; }
    fs::path docs_dir(const std::string& entity) { return debtors_root() / entity / "documents"; }
    std::size_t files_in(const fs::path& d) {
        std::error_code ec;
        // A directory that does not exist counts as zero files instead of throwing.
        if (!fs::exists(d, ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
    // A debtor whose id is exactly `id` (documents reference debtors by that text).
    void debtor_with_id(const std::string& id) {
        // The id is inserted exactly as spelled, so braced and urn forms stay unnormalised.
        exec("INSERT INTO debtors (id, organization_id, name, surname, data) VALUES ('" + id + "', 'org-1', 'N', 'S', '{}')");
    }
};

TEST_F(DocumentsTest, UploadStoresFileRowAndAudit) {
    std::string entity = add_debtor("Ann", "Lee");
    DocumentInput in = doc(entity);
    in.description = "front page";
    auto d = documents::upload_document(db(), storage(), in);
    ASSERT_TRUE(d) << d.error();

    fs::path p(d->file_path);
    EXPECT_EQ(p.parent_path(), docs_dir(entity));
    std::string name = p.filename().string();
    // The stored name is the category, an underscore, a middle part and the sanitised extension.
    // The file lands directly in the documents directory.
    EXPECT_EQ(name.rfind("passport_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    EXPECT_EQ(read_file(p), "%PDF");
    EXPECT_EQ(d->file_size, 4);
    // The file may be read and written only by its owner, and the documents directory has no group
    // or other permission bits.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(docs_dir(entity)).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    EXPECT_EQ(d->description, "front page");
    EXPECT_FALSE(d->is_primary);
    EXPECT_EQ(d->created_at, text("SELECT created_at FROM documents"));
    EXPECT_EQ(text("SELECT file_path FROM documents"), d->file_path);
    EXPECT_EQ(count("SELECT file_size FROM documents"), 4);
    auto a = audit().back();
    EXPECT_EQ(a.action, "UPLOAD_DOC");
    EXPECT_EQ(a.details, "Uploaded document: category=passport");
    EXPECT_EQ(a.debtor_id, entity);
    EXPECT_EQ(a.record_count, 1);
    // The upload adds no sync event of any type other than debtor.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_events WHERE entity_type != 'debtor'"), 0);

    // Empty content is accepted and produces a zero-byte file.
    auto empty = documents::upload_document(db(), storage(), doc(entity, "other", "empty.txt", {}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->file_size, 0);
    EXPECT_EQ(fs::file_size(empty->file_path), 0u);
}

TEST_F(DocumentsTest, ExtensionComesAfterTheLastDotAndIsSanitised) {
    std::string entity = add_debtor("Ann", "Lee");
    struct Case { std::string file_name; std::string suffix; };
    // The extension is the text after the last dot, with separators, NUL and control bytes each
    // replaced by an underscore. A name without a dot uses the whole name. In
    // "../../../etc/passwd" the last dot is the one before "/etc/passwd", so the suffix becomes
    // "._etc_passwd".
    const Case cases[] = {
        {"report.final.pdf", ".pdf"},
        {"README", ".README"},
        {"trailing.", "."},
        {"x.p/d", ".p_d"},
        {"x.a\\b", ".a_b"},
        {std::string("x.a\0b", 5), ".a_b"},
        {"x.\x01\x1f\x7f" "z", ".___z"},
        {"../../../etc/passwd", "._etc_passwd"},
    };
    for (const auto& c : cases) {
        auto d = documents::upload_document(db(), storage(), doc(entity, "contract", c.file_name));
        ASSERT_TRUE(d) << d.error();
        fs::path p(d->file_path);
        EXPECT_EQ(p.parent_path(), docs_dir(entity)) << d->file_path;
        std::string name = p.filename().string();
        ASSERT_GT(name.size(), c.suffix.size());
        EXPECT_EQ(name.substr(name.size() - c.suffix.size()), c.suffix) << name;
        // The stored name contains exactly one dot, the one before the extension, so the part
        // before it has none.
        EXPECT_EQ(name.find('.'), name.size() - c.suffix.size()) << name;
        EXPECT_TRUE(fs::is_regular_file(p)) << d->file_path;
        // The database keeps the original file name unchanged; only the name on disk is sanitised.
        EXPECT_EQ(text("SELECT file_name FROM documents WHERE id = '" + d->id + "'"), c.file_name);
    }
}

TEST_F(DocumentsTest, AcceptedIdFormsNameTheDirectoryAsSpelled) {
    // The three ids are 32 hex digits without dashes, a braced form and a urn:uuid form with
    // capitals. Each is accepted, and its directory carries the id exactly as given.
    for (std::string id : {std::string("0123456789ABCDEF0123456789ABCDEF"),
                           std::string("{01234567-89ab-cdef-0123-456789abcdef}"),
                           std::string("urn:uuid:01234567-89AB-4DEF-8123-456789ABCDEF")}) {
        debtor_with_id(id);
        auto d = documents::upload_document(db(), storage(), doc(id));
        ASSERT_TRUE(d) << id << ": " << d.error();
        EXPECT_EQ(fs::path(d->file_path).parent_path(), docs_dir(id));
        EXPECT_EQ(files_in(docs_dir(id)), 1u);
    }
}

TEST_F(DocumentsTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    std::string entity = add_debtor("Ann", "Lee");
    struct Case { DocumentInput in; std::string error; };
    // Ids that are not a uuid, including path escapes, are rejected with the id echoed in the
    // message. A category with the wrong case or an empty category is rejected as well.
    const Case cases[] = {
        {doc("not-a-uuid"), "Invalid entity_id format: not-a-uuid"},
        {doc("../" + entity), "Invalid entity_id format: ../" + entity},
        {doc(entity + "/x"), "Invalid entity_id format: " + entity + "/x"},
        {doc(entity, "Profile_Photo"), "Invalid document category"},
        {doc(entity, ""), "Invalid document category"},
    };
    std::string before = snapshot();
    for (const auto& c : cases) {
        auto r = documents::upload_document(db(), storage(), c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(snapshot(), before);
    // A refusal creates nothing on disk, not even the debtors root.
    EXPECT_FALSE(fs::exists(debtors_root()));

    DocumentInput big = doc(entity);
    // One byte over kMaxUploadBytes is refused, and the message states the limit in MiB.
    big.file_content.assign(documents::kMaxUploadBytes + 1, 'x');
    auto r = documents::upload_document(db(), storage(), big);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("25 MiB"), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_in(docs_dir(entity)), 0u);
}

TEST_F(DocumentsTest, SameSecondUploadsNeverShareAFile) {
    std::string entity = add_debtor("Ann", "Lee");
    fs::create_directories(docs_dir(entity));
    // Occupy the plain names of the next seconds so the upload must step aside.
    auto now = util::utc_now().seconds;
    // This assumes the on-disk name is passport_<utc seconds>.pdf. Each such name for the next 30
    // seconds already exists, so an upload during the test finds its plain name taken.
    for (std::int64_t s = now; s < now + 30; ++s) std::ofstream(docs_dir(entity) / ("passport_" + std::to_string(s) + ".pdf")) << "old";
    auto d = documents::upload_document(db(), storage(), doc(entity));
    ASSERT_TRUE(d) << d.error();
    std::string name = fs::path(d->file_path).filename().string();
    // A taken name gets the suffix _1 before the extension.
    EXPECT_EQ(name.substr(name.size() - 6), "_1.pdf") << name;
    auto again = documents::upload_document(db(), storage(), doc(entity));
    ASSERT_TRUE(again);
    EXPECT_NE(again->file_path, d->file_path);
    // The pre-existing file and the earlier upload keep their content.
    EXPECT_EQ(read_file(d->file_path), "%PDF");
    EXPECT_EQ(count("SELECT COUNT(DISTINCT file_path) FROM documents"), 2);
}

TEST_F(DocumentsTest, PrimaryProfilePhotoReplacesTheEarlierOneOnly) {
    std::string entity = add_debtor("Ann", "Lee");
    auto photo1 = documents::upload_document(db(), storage(), doc(entity, "profile_photo", "a.jpg", {1}, true));
    auto pass1 = documents::upload_document(db(), storage(), doc(entity, "passport", "p.pdf", {1}, true));
    auto pass2 = documents::upload_document(db(), storage(), doc(entity, "passport", "p.pdf", {1}, true));
    auto plain = documents::upload_document(db(), storage(), doc(entity, "profile_photo", "b.jpg", {1}));
    ASSERT_TRUE(photo1 && pass1 && pass2 && plain);
    // Primary passports are not demoted by later ones, and the photo uploaded without is_primary
    // stays non-primary, so three rows are primary.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE is_primary = 1"), 3);
    exec("UPDATE documents SET entity_type = 'guarantor' WHERE id = '" + photo1->id + "'");
    // The earlier photo is demoted even though its entity_type no longer says debtor. Only one
    // primary profile photo remains, and it is the new one.
    auto photo2 = documents::upload_document(db(), storage(), doc(entity, "profile_photo", "c.jpg", {1}, true));
    ASSERT_TRUE(photo2);
    EXPECT_TRUE(photo2->is_primary);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE is_primary = 1 AND category = 'profile_photo'"), 1);
    EXPECT_EQ(text("SELECT id FROM documents WHERE is_primary = 1 AND category = 'profile_photo'"), photo2->id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE is_primary = 1 AND category = 'passport'"), 2);
}

TEST_F(DocumentsTest, FailedUploadLeavesNoFileNoRowAndKeepsThePrimary) {
    std::string entity = add_debtor("Ann", "Lee");
    auto photo = documents::upload_document(db(), storage(), doc(entity, "profile_photo", "a.jpg", {1}, true));
    ASSERT_TRUE(photo);
    std::string before = snapshot();

    // The temp trigger makes the audit insert fail, after the file and the document row were
    // already written. The upload must undo both.
    exec("CREATE TEMP TRIGGER inject BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto r = documents::upload_document(db(), storage(), doc(entity, "profile_photo", "b.jpg", {2}, true));
    exec("DROP TRIGGER inject");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "injected failure");
    EXPECT_EQ(snapshot(), before);
    // Only the first photo's file remains, and the earlier photo is still primary.
    EXPECT_EQ(files_in(docs_dir(entity)), 1u);

    // An id of the right form that names no debtor is refused by the foreign key.
    std::string stranger = "01234567-89ab-4def-8123-456789abcdef";
    // The id passes the format check but fails on insert, and no file or directory is left behind.
    auto fk = documents::upload_document(db(), storage(), doc(stranger));
    ASSERT_FALSE(fk);
    EXPECT_NE(fk.error().find("FOREIGN KEY"), std::string::npos) << fk.error();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_in(docs_dir(stranger)), 0u);
}

TEST_F(DocumentsTest, UploadDoesNotFollowALinkedDocumentsDirectory) {
    std::string entity = add_debtor("Ann", "Lee");
    fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(debtors_root() / entity);
    // With the documents directory replaced by a link to a directory outside the tree, the upload
    // fails instead of writing through the link.
    fs::create_directory_symlink(outside, docs_dir(entity));
    auto r = documents::upload_document(db(), storage(), doc(entity));
    ASSERT_FALSE(r);
    EXPECT_EQ(files_in(outside), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
}

TEST_F(DocumentsTest, ListFiltersByTypeNewestFirst) {
    std::string entity = add_debtor("Ann", "Lee");
    auto a = documents::upload_document(db(), storage(), doc(entity, "passport"));
    // Backdating the first document makes the guarantor document sort first.
    exec("UPDATE documents SET created_at = '2000-01-01T00:00:00+00:00'");
    DocumentInput g = doc(entity, "contract");
    g.entity_type = "guarantor";
    auto b = documents::upload_document(db(), storage(), g);
    ASSERT_TRUE(a && b);
    // A nullopt entity type lists every type for the entity, newest first.
    auto all = documents::get_documents(db(), entity, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, b->id);
    EXPECT_EQ((*all)[1].file_path, a->file_path);
    auto typed = documents::get_documents(db(), entity, std::string("debtor"));
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->size(), 1u);
    EXPECT_EQ(typed->front().id, a->id);
    // An unknown entity gives an empty list rather than an error.
    EXPECT_TRUE(documents::get_documents(db(), "other", std::nullopt)->empty());
}

TEST_F(DocumentsTest, DeleteRemovesRowAuditThenFile) {
    std::string entity = add_debtor("Ann", "Lee");
    auto d = documents::upload_document(db(), storage(), doc(entity));
    ASSERT_TRUE(d);
    auto r = documents::delete_document(db(), storage(), d->id);
    ASSERT_TRUE(r) << r.error();
    // The inner bool is true when a row was removed.
    EXPECT_TRUE(*r);
    EXPECT_FALSE(fs::exists(d->file_path));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
    auto a = audit().back();
    EXPECT_EQ(a.action, "DELETE_DOC");
    EXPECT_EQ(a.details, "Deleted document: " + d->id);
    // The delete's audit row carries no debtor id.
    EXPECT_EQ(a.debtor_id, std::nullopt);

    auto again = documents::delete_document(db(), storage(), d->id);
    ASSERT_FALSE(again);
    // Unlike delete_debt, deleting a missing document is an error rather than false.
    EXPECT_EQ(again.error(), "Query returned no rows");
}

TEST_F(DocumentsTest, DeleteTouchesOnlyRegularFilesBelowTheDebtorsDirectory) {
    std::string entity = add_debtor("Ann", "Lee");
    fs::path outside = dir_ / "precious.txt";
    std::ofstream(outside) << "keep";
    fs::path link_target = dir_ / "target.txt";
    std::ofstream(link_target) << "keep";

    struct Case { std::string name; std::function<std::string(const fs::path&)> arrange; bool file_kept; };
    // In each case the stored path either no longer names a file or names something that must
    // survive. The row is still removed, and exactly one warning line goes to stderr.
    const std::vector<Case> cases = {
        {"missing file", [](const fs::path& p) { fs::remove(p); return p.string(); }, false},
        {"outside the tree", [&](const fs::path&) { return outside.string(); }, true},
        {"dot-dot escape", [&](const fs::path& p) { return (p.parent_path() / ".." / ".." / ".." / ".." / ".." / "precious.txt").string(); }, true},
        {"symlink", [&](const fs::path& p) { fs::remove(p); fs::create_symlink(link_target, p); return p.string(); }, true},
    };
    for (const auto& c : cases) {
        auto d = documents::upload_document(db(), storage(), doc(entity));
        ASSERT_TRUE(d);
        std::string stored = c.arrange(d->file_path);
        auto st = db().prepare("UPDATE documents SET file_path = ?1 WHERE id = ?2");
        ASSERT_TRUE(st->bind(1, stored));
        ASSERT_TRUE(st->bind(2, d->id));
        ASSERT_TRUE(st->run());
        // Stderr is captured to check the single "Failed to delete file" line.
        testing::internal::CaptureStderr();
        auto r = documents::delete_document(db(), storage(), d->id);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_TRUE(*r) << c.name;
        EXPECT_EQ(err.rfind("Failed to delete file: ", 0), 0u) << c.name << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE id = '" + d->id + "'"), 0) << c.name;
        if (c.file_kept) {
            // In the symlink case the link target is checked; in the other kept cases the outside
            // file is checked.
            EXPECT_EQ(read_file(c.name == "symlink" ? link_target : outside), "keep") << c.name;
        }
    }
}

TEST_F(DocumentsTest, FailedDeleteAuditKeepsRowAndFile) {
    std::string entity = add_debtor("Ann", "Lee");
    auto d = documents::upload_document(db(), storage(), doc(entity));
    ASSERT_TRUE(d);
    // When the audit insert fails, the row and the file are both kept, so the file is removed only
    // after the audit entry is written.
    exec("CREATE TEMP TRIGGER inject BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto r = documents::delete_document(db(), storage(), d->id);
    exec("DROP TRIGGER inject");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "injected failure");
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 1);
    EXPECT_TRUE(fs::exists(d->file_path));
}

}  // namespace
