/*
 * Writes a file's new content under a unique hidden name in the target's directory, then gives it
 * the target's name by rename (replacing) or by hard link (only if the name is free). Callers call
 * create, then write_and_sync, then replace_target or link_target. placed_ records whether the
 * temporary name is already gone, and the destructor unlinks it otherwise, so a failed or
 * abandoned write leaves no stray file behind.
 */
#include "util/atomic_file.hpp"

#include "util/encoding.hpp"
#include "util/random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace util {

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), temporary_(std::move(o.temporary_)), fd_(std::move(o.fd_)), placed_(o.placed_) {
    o.placed_ = true;  // the moved-from object owns no temporary file
}

AtomicFile::~AtomicFile() {
    // The descriptor is closed before the name is removed; if write_and_sync already released it,
    // reset does nothing.
    fd_.reset();
    if (!placed_) ::unlink(temporary_.c_str());
}

std::expected<AtomicFile, int> AtomicFile::create(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path temporary = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                             "-" + to_hex(random_bytes(6)));
    // O_EXCL makes a name clash fail with EEXIST instead of writing into an existing file; the
    // temporary sits in the target's own directory so the later rename or link stays within one
    // filesystem.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno);
    return AtomicFile(target, std::move(temporary), std::move(fd));
}

std::expected<void, int> AtomicFile::write_and_sync(std::span<const std::uint8_t> bytes) {
    if (auto w = write_all(fd_.get(), bytes); !w) return w;
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno);
    // The descriptor is released before closing so the UniqueFd does not close it a second time.
    if (::close(fd_.release()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> AtomicFile::replace_target() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(errno);
    placed_ = true;
    return {};
}

std::expected<void, int> AtomicFile::link_target() {
    const int rc = ::link(temporary_.c_str(), target_.c_str());
    // errno is saved here because the unlink below may change it.
    const int err = errno;
    ::unlink(temporary_.c_str());
    placed_ = true;
    if (rc != 0) return std::unexpected(err);
    return {};
}

std::expected<void, int> sync_directory(const std::filesystem::path& dir) {
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd || ::fsync(dfd.get()) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace util
