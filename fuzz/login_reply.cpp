// The sign-in reply on arbitrary bodies: the strict decoder either reads a LoginResponse or gives
// its decoding message; the failure-text decoder turns any bytes into valid UTF-8 under any of
// a few content types.
#include "net/auth_http.hpp"
#include "fuzz_common.hpp"
#include "util/utf8.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto reply = auth_http::decode_login_response(body);
    if (!reply) FUZZ_CHECK(reply.error().starts_with("error decoding response body: "));
    for (const char* type : {"", "application/json; charset=utf-8", "text/plain; charset=latin1",
                             "text/plain; charset=utf-16be", "text/plain; charset=shift_jis"})
        FUZZ_CHECK(util::is_valid_utf8(auth_http::decode_body_text(body, type)));
    return 0;
}
