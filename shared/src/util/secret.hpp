/*
 * Holds key material and secret text in containers that zero their contents before dropping them:
 * on destruction, on move-assignment into them, and in the object moved from. Copying is only
 * possible through clone, and wipe can be called early to drop a secret.
 */
#pragma once
// A byte buffer for key material that wipes itself (sodium_memzero) when it is destroyed,
// reassigned or moved from. Copies are explicit so secrets are not duplicated by accident.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

void secure_zero(void* data, std::size_t size) noexcept;

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    explicit SecretBytes(std::span<const std::uint8_t> data) : bytes_(data.begin(), data.end()) {}
    ~SecretBytes() { wipe(); }
    // clear leaves the source empty whatever the move left behind, so its later wipe has nothing
    // to zero.
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        // The current bytes are zeroed before the new buffer replaces them.
        if (this != &o) { wipe(); bytes_ = std::move(o.bytes_); o.bytes_.clear(); }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    [[nodiscard]] SecretBytes clone() const { return SecretBytes(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::span<const std::uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
    std::span<std::uint8_t> span() { return {bytes_.data(), bytes_.size()}; }
    void wipe() noexcept {
        // An empty buffer skips the zeroing call, so a null data pointer never reaches it.
        if (!bytes_.empty()) secure_zero(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Text secrets (key text, tokens, passphrases), wiped the same way.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
    ~SecretString() { wipe(); }
    // A short string may be copied rather than moved, leaving its characters in the source; wiping
    // the source zeroes them.
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    SecretString& operator=(SecretString&& o) noexcept {
        // Own text is zeroed first, and the source is then wiped for the same reason as in the
        // move constructor.
        if (this != &o) { wipe(); s_ = std::move(o.s_); o.wipe(); }
        return *this;
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    [[nodiscard]] SecretString clone() const { return SecretString(s_); }

    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }
    bool empty() const { return s_.empty(); }
    std::size_t size() const { return s_.size(); }
    void wipe() noexcept {
        if (!s_.empty()) secure_zero(s_.data(), s_.size());
        s_.clear();
    }

private:
    std::string s_;
};

}  // namespace util
