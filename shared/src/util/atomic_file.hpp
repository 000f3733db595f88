#pragma once
// Replacing a file in one step. The new content goes to a temporary file beside the target
// (created exclusively, mode 0600, no link followed), is written and flushed to disk, and then
// takes the target's name: the target holds its old content or the complete new one, never a
// part. The temporary file is removed on every path that does not put it in place.
#include "util/fd.hpp"

#include <cerrno>
#include <expected>
#include <filesystem>
#include <span>
#include <cstdint>

namespace util {

class AtomicFile {
public:
    // Opens "<target's directory>/.<target's name>.tmp-<pid>-<12 hex digits>". Error: errno.
    static std::expected<AtomicFile, int> create(const std::filesystem::path& target);

    AtomicFile(AtomicFile&& o) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    // Writes every byte (retrying interrupted writes), flushes them to disk and closes the file.
    // Error: errno.
    [[nodiscard]] std::expected<void, int> write_and_sync(std::span<const std::uint8_t> bytes);
    // Renames the written file over the target. Error: errno.
    [[nodiscard]] std::expected<void, int> replace_target();
    // Gives the written file the target's name only when no file has it (error EEXIST otherwise);
    // the temporary name is removed either way. Error: errno.
    [[nodiscard]] std::expected<void, int> link_target();

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
    bool placed_ = false;  // the temporary name is gone (renamed or unlinked)
};

// Flushes a directory's entries (a rename or link in it) to disk. Error: errno.
std::expected<void, int> sync_directory(const std::filesystem::path& dir);

}  // namespace util
