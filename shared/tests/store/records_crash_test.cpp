// A bulk debtor insert killed with SIGKILL leaves, after reopening, all of its debtors, events
// and audit row or none of them, and a sequence counter equal to the largest stored sequence. A
// document upload killed the same way leaves its row and file together or neither. The writer is
// a child process (tests/support/crash_writer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/documents.hpp"
#include "support/temp_dir.hpp"

// Passed to posix_spawn so the writer inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// The key db::init_db is given each time the writer's data directory is reopened.
constexpr const char* kKey = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

// Looks for the writer in QUILD_TEST_BIN_DIR, or else beside the running test binary found through
// /proc/self/exe.
fs::path writer_path() {
    fs::path dir;
    if (const char* d = std::getenv("QUILD_TEST_BIN_DIR")) dir = d;
    else dir = fs::read_symlink("/proc/self/exe").parent_path();
    return dir / "quild-crash-writer";
}

// A spawned writer whose stdout comes back through one pipe and whose stdin is fed by another. The
// destructor SIGKILLs and reaps any child not yet reaped, so a failed assertion leaves no process
// running.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int out[2], in[2];
        // The pipes are close-on-exec. dup2 onto fds 0 and 1 gives the child copies without that
        // flag, so it keeps only those two. If pipe creation fails, pid_ stays -1 and running() is
        // false.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // argv[0] is the writer's full path because posix_spawn does not search PATH.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(in[0]);
        // The parent has closed the child's pipe ends, so reading out_ hits end of file once the
        // child exits.
        out_ = out[0];
        in_ = in[1];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    bool running() const { return pid_ > 0; }

    // Reads output until a line equal to `line` arrives (true), or the output ends or the
    // deadline passes (false).
    bool wait_line(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(180)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Whole lines already buffered are checked before reading more. A partial line stays
            // in buf_ for the next call.
            for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
                std::string got = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (got == line) return true;
            }
            if (!readable_until(deadline)) return false;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            // Zero means the child closed stdout; negative means the read failed. Either ends the
            // wait.
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // True when the process has ended (the status is kept).
    bool exited() {
        if (reaped_) return true;
        // WNOHANG polls without blocking. status_ is kept only once the child is reaped.
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }
    // Returns the raw wait status. If the child was already reaped, no signal is sent and the kept
    // status is returned.
    int kill_and_wait() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        return status_;
    }
    int wait() {
        if (!reaped_) {
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        return status_;
    }

private:
    // Recomputes the time left on every pass so poll retries after EINTR still end at the
    // deadline.
    bool readable_until(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string buf_;
};

class RecordsCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(writer_path())) << "quild-crash-writer not built: " << writer_path();
        temp_.emplace("quild-crash");
        dir_ = temp_->path();
    }
    // A negative die_after omits --die-after.
    std::vector<std::string> args(long count, long die_after = -1) {
        std::vector<std::string> a{writer_path().string(), "--data-dir", dir_.string(), "--count", std::to_string(count)};
        if (die_after >= 0) {
            a.push_back("--die-after");
            a.push_back(std::to_string(die_after));
        }
        return a;
    }

    struct Outcome {
        // All fields stay -1 when reopening fails, which the later expectations then reject.
        std::int64_t bulk_debtors = -1;  // debtors besides the first, committed one
        std::int64_t events = -1;
        std::int64_t bulk_audits = -1;
        std::int64_t counter = -1;
        std::int64_t max_sequence = -1;
    };
    // Reopens the file as the application does and reads what the killed writer left.
    Outcome reopen() {
        StorageConfig storage;
        storage.base_dir = dir_;
        // init_db's stdout is captured and discarded to keep the test output quiet.
        testing::internal::CaptureStdout();
        auto conn = db::init_db(storage, kKey);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(conn) << (conn ? "" : conn.error());
        Outcome o;
        if (!conn) return o;
        auto q = [&](const char* sql) {
            auto n = conn->query_int64(sql);
            EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error());
            return n ? *n : -1;
        };
        // One debtor exists before the bulk insert, matched by the single INSERT audit row checked
        // below.
        o.bulk_debtors = q("SELECT COUNT(*) FROM debtors") - 1;
        o.events = q("SELECT COUNT(*) FROM sync_events");
        o.bulk_audits = q("SELECT COUNT(*) FROM audit_log WHERE action = 'BULK_INSERT'");
        o.counter = q("SELECT sequence_counter FROM sync_state");
        o.max_sequence = q("SELECT MAX(sequence) FROM sync_events");
        EXPECT_EQ(q("SELECT COUNT(*) FROM audit_log WHERE action = 'INSERT'"), 1);
        // Each debtor carries five field-state rows.
        EXPECT_EQ(q("SELECT COUNT(*) FROM entity_field_state"), 5 * (o.bulk_debtors + 1));
        auto integrity = conn->query_text("PRAGMA integrity_check");
        EXPECT_TRUE(integrity && *integrity == "ok");
        return o;
    }
    // Either no bulk debtors or all of them, with one event per debtor and a BULK_INSERT audit row
    // only for the full batch. The counter equals the largest sequence, which equals the debtor
    // count. Example: count 2000 committed gives events, counter and max sequence all 2001;
    // nothing committed gives 1 each.
    void expect_all_or_none(const Outcome& o, std::int64_t count) {
        EXPECT_TRUE(o.bulk_debtors == 0 || o.bulk_debtors == count) << o.bulk_debtors;
        EXPECT_EQ(o.events, o.bulk_debtors + 1);
        EXPECT_EQ(o.bulk_audits, o.bulk_debtors == count ? 1 : 0);
        EXPECT_EQ(o.counter, o.max_sequence);
        EXPECT_EQ(o.max_sequence, o.bulk_debtors + 1);
    }

    std::optional<test_support::TempDir> temp_;
    fs::path dir_;
};

TEST_F(RecordsCrashTest, KilledInsideTheTransactionLeavesNone) {
    const long count = 20000;
    // The writer kills itself with SIGKILL after count/2 = 10000 debtors, still inside the
    // transaction.
    Child child(args(count, count / 2));
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(child.wait_line("started"));
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    Outcome o = reopen();
    EXPECT_EQ(o.bulk_debtors, 0);
    expect_all_or_none(o, count);
}

TEST_F(RecordsCrashTest, KilledAfterTheCommitKeepsAll) {
    const long count = 2000;
    Child child(args(count));
    // "committed" is printed after the commit, so a kill after it must keep all 2000.
    ASSERT_TRUE(child.wait_line("committed"));
    child.kill_and_wait();
    Outcome o = reopen();
    EXPECT_EQ(o.bulk_debtors, count);
    expect_all_or_none(o, count);
}

TEST_F(RecordsCrashTest, KilledFromOutsideWhileWritingLeavesAllOrNone) {
    const long count = 30000;
    Child child(args(count));
    ASSERT_TRUE(child.wait_line("started"));
    // Kill once the transaction has spilled pages into the WAL (or it already finished).
    fs::path wal = dir_ / "data" / "quild-client.db-wal";
    // Waits at most 180 s for the WAL to grow, stopping early if the writer has already exited.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline && !child.exited()) {
        auto size = fs::file_size(wal, ec);
        // 2 * 1024 * 1024 = 2097152 bytes. A WAL file that does not exist yet sets ec, so polling
        // simply continues.
        if (!ec && size > 2 * 1024 * 1024) break;
        ::usleep(2000);
    }
    child.kill_and_wait();
    Outcome o = reopen();
    // Either outcome passes, so the number that survived is recorded in the test report.
    RecordProperty("bulk_debtors_left", std::to_string(o.bulk_debtors));
    expect_all_or_none(o, count);
}

}  // namespace

// A document upload killed with SIGKILL leaves, once finish_interrupted_uploads has run (as the
// unlock runs it), each upload's row and whole file together, or neither: no row without its
// file, no file without its row.
namespace {

// What the writer uploads as document I (see quild-crash-writer).
std::string upload_content(long i) {
    // 256 KiB where byte k is (k*31 + i*7) & 0xff. For i = 1, k = 0 gives 7 and k = 1 gives 38, so
    // each document differs and a swapped or cut file fails comparison.
    std::string bytes(256 * 1024, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 31 + i * 7) & 0xff);
    return bytes;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DocumentUploadCrashTest : public RecordsCrashTest {
protected:
    // --upload makes the writer upload documents instead of inserting debtors.
    std::vector<std::string> upload_args(const fs::path& dir, long count, long die_after = -1) {
        std::vector<std::string> a{writer_path().string(), "--data-dir", dir.string(), "--count", std::to_string(count),
                                   "--upload"};
        if (die_after >= 0) {
            a.push_back("--die-after");
            a.push_back(std::to_string(die_after));
        }
        return a;
    }
    // A listing error, such as a missing directory, ends the loop early and returns what was read
    // so far.
    static std::vector<fs::path> entries(const fs::path& d) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
        return out;
    }
    // Expects exactly one debtor directory. Otherwise the empty path it returns lists as no
    // entries.
    static fs::path documents_dir(const fs::path& dir) {
        auto debtors = entries(dir / "data" / "files" / "debtors");
        return debtors.size() == 1 ? debtors.front() / "documents" : fs::path();
    }
    static fs::path staging_dir(const fs::path& dir) { return dir / "data" / "files" / ".uploads"; }

    // Reopens the database, lets finish_interrupted_uploads complete what the writer left and
    // checks that rows and files match one to one, each file whole. Returns the rows.
    std::int64_t reopen_and_check(const fs::path& dir, std::size_t& finished) {
        StorageConfig storage;
        storage.base_dir = dir;
        testing::internal::CaptureStdout();
        auto conn = db::init_db(storage, kKey);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(conn) << (conn ? "" : conn.error());
        if (!conn) return -1;
        // Returns how many staged uploads it resolved.
        auto done = documents::finish_interrupted_uploads(*conn, storage);
        EXPECT_TRUE(done) << (done ? "" : done.error());
        finished = done ? *done : 0;
        EXPECT_TRUE(entries(staging_dir(dir)).empty());

        std::set<fs::path> named;
        std::int64_t rows = 0;
        auto st = conn->prepare("SELECT file_path, description, file_size FROM documents");
        EXPECT_TRUE(st);
        while (st && st->step().value_or(false)) {
            ++rows;
            const fs::path file = st->column_text(0);
            // The description holds the document index as text. stol throws if it is not a number.
            const long i = std::stol(st->column_text(1));
            EXPECT_EQ(read_all(file), upload_content(i)) << "document " << i << " is not whole";
            EXPECT_EQ(st->column_int64(2), 256 * 1024);
            named.insert(file);
        }
        // Together with the row loop, this makes rows and files match one to one.
        for (const auto& f : entries(documents_dir(dir))) EXPECT_TRUE(named.contains(f)) << f << " has no row";
        return rows;
    }
};

TEST_F(DocumentUploadCrashTest, KilledInsideTheUploadTransactionLeavesNeither) {
    // Five uploads, with the writer killing itself during the third, after "uploaded 1".
    Child child(upload_args(dir_, 5, 2));
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(child.wait_line("uploaded 1"));
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The third file is on disk under its stored name, but its row never committed.
    EXPECT_EQ(entries(documents_dir(dir_)).size(), 3u);
    EXPECT_EQ(entries(staging_dir(dir_)).size(), 1u);
    std::size_t finished = 0;
    // finish_interrupted_uploads resolves the one staged upload, removing the third file because
    // it has no row, so 2 rows and 2 files remain.
    EXPECT_EQ(reopen_and_check(dir_, finished), 2);
    EXPECT_EQ(finished, 1u);
    EXPECT_EQ(entries(documents_dir(dir_)).size(), 2u);
}

TEST_F(DocumentUploadCrashTest, KilledFromOutsideWhileUploadingLeavesEachTogetherOrNeither) {
    for (int round = 0; round < 6; ++round) {
        // Each round uses its own directory, so leftovers from one round cannot affect the next.
        const fs::path dir = dir_ / ("round-" + std::to_string(round));
        Child child(upload_args(dir, 100000));
        ASSERT_TRUE(child.running());
        ASSERT_TRUE(child.wait_line("uploaded 2"));
        // Somewhere inside one of the next uploads: each takes several disk flushes.
        ::usleep(static_cast<useconds_t>(700 * round));
        child.kill_and_wait();
        std::size_t finished = 0;
        const std::int64_t rows = reopen_and_check(dir, finished);
        EXPECT_GE(rows, 3) << "round " << round;
        // At most one upload can be in flight when the kill lands.
        EXPECT_LE(finished, 1u) << "round " << round;
        RecordProperty("round_" + std::to_string(round), std::to_string(rows) + " rows, " + std::to_string(finished) +
                                                             " upload finished");
    }
}

}  // namespace
