/*
 * Encrypts a session token with a per-user random key and decrypts it again, using libsodium's
 * secretbox. The key lives in a file in the key directory: protect creates it when it is missing
 * or not exactly one key long, while unprotect only reads it. The stored form is kPrefix followed
 * by base64 of the nonce, then the MAC and ciphertext; a string without the prefix passes through
 * unprotect unchanged. Key files are written through AtomicFile, so a reader sees either no file
 * or a whole key.
 */
#include "core/token_protection.hpp"

#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/fd.hpp"
#include "util/random.hpp"
#include "util/result.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace token_protection {

namespace {

// "{what}: {system text of err}".
std::string sys_error(const std::string& what, int err = errno) { return what + ": " + std::strerror(err); }

// Reads the key file; nullopt when it is missing or not exactly one key long.
std::optional<util::SecretBytes> read_key(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a symlink at the key path fail to open, so it reads as missing.
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    // One byte more than a key is requested, so an overlong file can be told apart from an exact
    // one.
    util::SecretBytes key(crypto_secretbox_KEYBYTES + 1);
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error stops the loop; the length check below decides the result.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file one byte short and a file one byte long both give nullopt here.
    if (got != crypto_secretbox_KEYBYTES) return std::nullopt;
    util::SecretBytes exact(key.data(), crypto_secretbox_KEYBYTES);
    return exact;
}

// Creates a new random key file atomically: written to a temporary file, flushed, then linked
// (an existing key of another process wins) or, when `replace`, renamed over the old one.
util::Status create_key(const std::filesystem::path& dir, const std::filesystem::path& file, bool replace) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("Failed to create key directory: " + ec.message());
    ::chmod(dir.c_str(), 0700);
    util::SecretBytes key(crypto_secretbox_KEYBYTES);
    randombytes_buf(key.data(), key.size());
    const auto failed = [](const char* what, int err) { return std::unexpected(sys_error(what, err)); };
    auto tmp = util::AtomicFile::create(file);
    if (!tmp) return failed("Failed to create key file", tmp.error());
    if (auto w = tmp->write_and_sync(key.span()); !w) return failed("Failed to write key file", w.error());
    auto placed = replace ? tmp->replace_target() : tmp->link_target();
    // EEXIST on a link means another process stored a key first; that counts as success, and the
    // caller rereads the file, so both processes end up with the same key.
    if (!placed && !(placed.error() == EEXIST && !replace)) return failed("Failed to store key file", placed.error());
    (void)util::sync_directory(dir);  // the file is in place; a failed flush of its name is not reported
    return {};
}

}  // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

util::Result<std::string> protect(const std::filesystem::path& key_dir, std::string_view token) {
    if (sodium_init() < 0) return std::unexpected(std::string("Failed to initialise the crypto library"));
    auto file = key_dir / kKeyFileName;
    auto key = read_key(file);
    if (!key) {
        // Missing (first use) or damaged: a damaged key decrypts nothing anyway, so replace it.
        bool exists = std::filesystem::exists(std::filesystem::symlink_status(file));
        if (auto c = create_key(key_dir, file, exists); !c) return std::unexpected(c.error());
        // Reread instead of using the generated bytes, since a concurrent creator's key may be the
        // one in place.
        key = read_key(file);
        if (!key) return std::unexpected(std::string("Failed to read key file"));
    }
    std::vector<std::uint8_t> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
    // A fresh random nonce for each call, stored at the front; the MAC and ciphertext follow it.
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                          token.size(), box.data(), key->data());
    return std::string(kPrefix) + util::base64_encode(box);
}

std::optional<util::SecretString> unprotect(const std::filesystem::path& key_dir, std::string_view stored) {
    if (!is_protected(stored)) return util::SecretString(std::string(stored));
    if (sodium_init() < 0) return std::nullopt;
    auto box = util::base64_decode(stored.substr(kPrefix.size()));
    // Anything shorter than a nonce plus a MAC cannot hold even an empty token.
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    auto key = read_key(key_dir / kKeyFileName);
    if (!key) return std::nullopt;
    std::size_t len = box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string plain(len, '\0');
    // A wrong key or altered bytes fail authentication and give nullopt, and the plaintext buffer
    // is discarded.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box->data() + crypto_secretbox_NONCEBYTES,
                                   box->size() - crypto_secretbox_NONCEBYTES, box->data(), key->data()) != 0) {
        return std::nullopt;
    }
    return util::SecretString(std::move(plain));
}

}  // namespace token_protection
