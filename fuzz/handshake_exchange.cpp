// Both roles of the handshake exchange against a scripted peer whose frames come from the input
// (u16 length, then that many bytes, repeated). The exchange must end with an error text (a
// valid proof cannot be forged) and must never send after that.
#include "fuzz_common.hpp"
#include "sync/wire/handshake.hpp"
#include "util/result.hpp"

#include <deque>

namespace {

class ScriptedChannel final : public sync_handshake::HandshakeChannel {
public:
    explicit ScriptedChannel(std::span<const std::uint8_t> script) {
        std::size_t pos = 0;
        while (script.size() - pos >= 2) {
            std::size_t len = util::get_u16(script.data() + pos);
            pos += 2;
            len = std::min(len, script.size() - pos);
            frames_.emplace_back(script.begin() + pos, script.begin() + pos + len);
            pos += len;
        }
    }
    util::Status send(std::span<const std::uint8_t> frame) override {
        FUZZ_CHECK(frame.size() >= 6);
        ++sent_;
        return {};
    }
    util::Result<util::Bytes> receive() override {
        if (frames_.empty()) return std::unexpected(std::string("read frame header: end of script"));
        util::Bytes f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }
    int sent() const { return sent_; }

private:
    std::deque<util::Bytes> frames_;
    int sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::array<std::uint8_t, 16> device{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const sync_handshake::LocalIdentity local{fuzz::kKey, "org-1", device};
    ScriptedChannel channel(fuzz::input(data + 1, size - 1));
    if (data[0] & 1) {
        auto r = sync_handshake::run_responder(channel, local);
        FUZZ_CHECK(!r);
        FUZZ_CHECK(channel.sent() <= 1);  // at most the REPLY: no SESSION_ESTABLISHED without a valid CONFIRM
    } else {
        auto r = sync_handshake::run_initiator(channel, local);
        FUZZ_CHECK(!r);
        FUZZ_CHECK(channel.sent() == 1);  // the HELLO only: no CONFIRM without a valid REPLY proof
    }
    return 0;
}
