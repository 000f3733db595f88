// Enrollment package import. The first byte picks the form: a raw package; a package sealed
// around inner content from the input (reaches the inner-content checks); or an export for an
// organisation id from the input, which must import back to the exported key.
#include "fuzz_common.hpp"
#include "sync/wire/enrollment.hpp"
#include "sync/wire/tlv.hpp"

#include <algorithm>
#include <cstring>

namespace {
// A fixed salt and cheap Argon costs keep every input fast and deterministic.
constexpr std::array<std::uint8_t, 16> kSalt{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr enrollment::ArgonCosts kCheap{8, 1, 1};
constexpr std::string_view kOrg = "org-1";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte.
    if (size == 0) return 0;
    const auto rest = fuzz::input(data + 1, size - 1);
    switch (data[0] % 3) {
    // A raw package only has to be handled without a crash or abort.
    case 0: (void)enrollment::import_enrollment_package(rest, "pw", kOrg); break;
    case 1: {
        auto pkg = enrollment::testing::seal_inner_content("pw", rest, kSalt, fuzz::kNonce, kCheap);
        FUZZ_CHECK(pkg.has_value());
        auto key = enrollment::import_enrollment_package(*pkg, "pw", kOrg);
        // Inner content counts as well formed when a u32 length L leads it, the total is L + 36
        // bytes, and the L bytes after the length are valid UTF-8; for L = 5 that is 41 bytes, the
        // org text at 4..8 and the last 32 bytes as the key.
        const bool well_formed = rest.size() >= 4 && rest.size() == std::uint64_t{util::get_u32(rest.data())} + 36 &&
                                 sync_parse::is_valid_utf8(rest.subspan(4, rest.size() - 36));
        if (!well_formed) {
            FUZZ_CHECK(!key && key.error() == enrollment::malformed_inner_error());
        } else if (std::string_view(reinterpret_cast<const char*>(rest.data() + 4), rest.size() - 36) != kOrg) {
            FUZZ_CHECK(!key && key.error() == "Organization mismatch");
        } else {
            // The imported key must equal the trailing 32 bytes of the inner content.
            FUZZ_CHECK(key && std::equal(key->span().begin(), key->span().end(), rest.end() - 32, rest.end()));
        }
        // A passphrase differing only in case must fail as a wrong passphrase, whatever the
        // content.
        auto wrong = enrollment::import_enrollment_package(*pkg, "pW", kOrg);
        FUZZ_CHECK(!wrong && wrong.error() == enrollment::wrong_passphrase_error());
        break;
    }
    default: {
        const std::string org(reinterpret_cast<const char*>(rest.data()), rest.size());
        auto pkg = enrollment::testing::export_enrollment_package("pw", org, fuzz::kKey, kSalt, fuzz::kNonce, kCheap);
        // Size is 63 + 4 + org length + 32 + 16; a 5-byte org gives 120 bytes.
        FUZZ_CHECK(pkg && pkg->size() == 63 + 4 + org.size() + 32 + 16);
        auto key = enrollment::import_enrollment_package(*pkg, "pw", org);
        // Invalid UTF-8 still exports, but import must reject it as malformed.
        if (sync_parse::is_valid_utf8(rest)) {
            FUZZ_CHECK(key && std::equal(key->span().begin(), key->span().end(), fuzz::kKey.begin(), fuzz::kKey.end()));
        } else {
            FUZZ_CHECK(!key && key.error() == enrollment::malformed_inner_error());
        }
        break;
    }
    }
    return 0;
}
