#pragma once
// Big-endian writers and readers, and TLV items: 16-bit type, 32-bit length, value. Text and
// byte values inside a TLV value carry their own 32-bit length (see append_lp_*).
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_u64(Bytes& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_i64(Bytes& b, std::int64_t v) { put_u64(b, static_cast<std::uint64_t>(v)); }
inline void put_bytes(Bytes& b, std::span<const std::uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); }
inline void put_text(Bytes& b, std::string_view s) {
    b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(s.data()), reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}
// 32-bit length then the bytes.
inline void put_lp_bytes(Bytes& b, std::span<const std::uint8_t> v) {
    put_u32(b, static_cast<std::uint32_t>(v.size()));
    put_bytes(b, v);
}
inline void put_lp_text(Bytes& b, std::string_view s) {
    put_u32(b, static_cast<std::uint32_t>(s.size()));
    put_text(b, s);
}

inline std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// TLV writer: each item is type (u16), length (u32), value.
class TlvWriter {
public:
    void item(std::uint16_t type, std::span<const std::uint8_t> value) {
        put_u16(out_, type);
        put_u32(out_, static_cast<std::uint32_t>(value.size()));
        put_bytes(out_, value);
    }
    void text(std::uint16_t type, std::string_view s) {
        item(type, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    }
    void u8(std::uint16_t type, std::uint8_t v) { item(type, std::span<const std::uint8_t>(&v, 1)); }
    void u16(std::uint16_t type, std::uint16_t v) { Bytes b; put_u16(b, v); item(type, b); }
    void u32(std::uint16_t type, std::uint32_t v) { Bytes b; put_u32(b, v); item(type, b); }
    void u64(std::uint16_t type, std::uint64_t v) { Bytes b; put_u64(b, v); item(type, b); }
    void i64(std::uint16_t type, std::int64_t v) { u64(type, static_cast<std::uint64_t>(v)); }
    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// One TLV item seen by a reader.
struct TlvItem {
    std::uint16_t type;
    std::span<const std::uint8_t> value;
};

// Sequential TLV reader. next() returns nullopt at the end; truncated() tells whether the end
// came from a short header or value rather than the clean end of the input.
class TlvReader {
public:
    explicit TlvReader(std::span<const std::uint8_t> in) : in_(in) {}
    std::optional<TlvItem> next() {
        if (pos_ == in_.size()) return std::nullopt;
        if (in_.size() - pos_ < 6) { truncated_ = true; return std::nullopt; }
        std::uint16_t t = get_u16(in_.data() + pos_);
        std::uint32_t len = get_u32(in_.data() + pos_ + 2);
        if (in_.size() - pos_ - 6 < len) { truncated_ = true; return std::nullopt; }
        TlvItem item{t, in_.subspan(pos_ + 6, len)};
        pos_ += 6 + len;
        return item;
    }
    bool truncated() const { return truncated_; }
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool truncated_ = false;
};

}  // namespace util
