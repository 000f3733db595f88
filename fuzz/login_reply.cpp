// The sign-in reply on arbitrary bodies: the strict decoder either reads a LoginResponse or gives
// its decoding message; the failure-text decoder turns any bytes into valid UTF-8 under any of
// a few content types.
#include "net/auth_http.hpp"
#include "fuzz_common.hpp"

#include <string_view>

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 9;
        if (n == 9 || i + n >= s.size()) return false;
        char32_t cp = n == 0 ? b : b & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto reply = auth_http::decode_login_response(body);
    if (!reply) FUZZ_CHECK(reply.error().starts_with("error decoding response body: "));
    for (const char* type : {"", "application/json; charset=utf-8", "text/plain; charset=latin1",
                             "text/plain; charset=utf-16be", "text/plain; charset=shift_jis"})
        FUZZ_CHECK(valid_utf8(auth_http::decode_body_text(body, type)));
    return 0;
}
