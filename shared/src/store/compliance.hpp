#pragma once
// A debtor's contact opt-outs (inside its data object under "opt_out", synchronised, not
// audited) and the shared compliance disclosure text (row 1 of compliance_rules).
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace compliance {

enum class OptOutChannel { Email, Sms, Voice };

// The key under which a channel is stored in data.opt_out: "email", "sms", "voice".
std::string_view channel_key(OptOutChannel channel);
// Exact, case-sensitive match of "email", "sms", "voice"; else "unknown channel: {text}".
[[nodiscard]] util::Result<OptOutChannel> parse_opt_out_channel(std::string_view text);

[[nodiscard]] util::Status set_debtor_opt_out(util::sql::Connection& conn, std::string_view organization_id,
                                              std::string_view debtor_id, OptOutChannel channel, bool value);

// None when the row or its text is absent.
[[nodiscard]] util::Result<std::optional<std::string>> get_disclosure_text(util::sql::Connection& conn);
// Creates row 1 with the caller's organisation id the first time; later calls change only the
// text and updated_at.
[[nodiscard]] util::Status set_disclosure_text(util::sql::Connection& conn, std::string_view organization_id,
                                               const std::optional<std::string>& text);

}  // namespace compliance
