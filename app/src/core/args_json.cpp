/*
 * Parses call text through a SAX builder that keeps its own stack of frames, one per open array or
 * object, instead of recursing. Each array starts in byte mode: non-negative integers up to 255
 * are buffered as raw bytes. The first element of any other kind turns the buffered bytes back
 * into ordinary elements. When the array closes, a buffer of at least kCompactArrayMin bytes
 * becomes one binary value. expand_binary turns such values back into ordinary arrays.
 */
#include "core/args_json.hpp"

#include "util/result.hpp"

#include <cstdint>
#include <vector>

namespace args_json {

using nlohmann::json;

namespace {

// Builds the value iteratively from the parser's events.
class Builder : public nlohmann::json_sax<json> {
public:
    json root;
    std::string error;

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool v) override { return add(json(v)); }
    bool number_integer(number_integer_t v) override { return add(json(v)); }
    // nlohmann reports non-negative integers here and negative ones through number_integer, which
    // goes through add and so ends byte mode.
    bool number_unsigned(number_unsigned_t v) override {
        if (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.is_array && top.all_bytes && v <= 255) {
                top.bytes.push_back(static_cast<std::uint8_t>(v));
                return true;
            }
        }
        return add(json(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
    bool string(string_t& v) override { return add(json(std::move(v))); }
    bool binary(binary_t& v) override { return add(json::binary(std::move(v))); }
    bool start_object(std::size_t) override {
        if (too_deep()) return false;
        stack_.push_back(Frame{json::object(), false, false, {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return finish(); }
    bool start_array(std::size_t) override {
        if (too_deep()) return false;
        stack_.push_back(Frame{json::array(), true, true, {}, {}});
        return true;
    }
    bool end_array() override {
        Frame& top = stack_.back();
        // Example: 5000 elements, all 0..255, become a 5000-byte binary value, while 100 such
        // elements become an ordinary array of 100 integers.
        if (top.all_bytes && top.bytes.size() >= kCompactArrayMin) {
            top.value = json::binary(std::move(top.bytes));
        } else {
            materialise(top);
        }
        return finish();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    struct Frame {
        json value;
        bool is_array;
        bool all_bytes;  // every element so far is an integer 0..255, kept in `bytes`
        std::vector<std::uint8_t> bytes;
        std::string key;
    };

    // A stack of kMaxDepth frames refuses one more level. Returning false stops sax_parse, and
    // parse then reports kTooDeep.
    bool too_deep() {
        if (stack_.size() < kMaxDepth) return false;
        error = kTooDeep;
        return true;
    }

    static void materialise(Frame& f) {
        if (!f.all_bytes) return;
        f.all_bytes = false;
        auto& arr = f.value.get_ref<json::array_t&>();
        arr.reserve(f.bytes.size());
        for (auto b : f.bytes) arr.emplace_back(static_cast<std::uint64_t>(b));
        f.bytes.clear();
        f.bytes.shrink_to_fit();
    }

    bool add(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.is_array) {
            // Buffered bytes are written out first so order is kept. For example [1,2,"a"] yields
            // 1, 2, then "a".
            materialise(top);
            top.value.push_back(std::move(v));
        } else {
            top.value[top.key] = std::move(v);  // a repeated key keeps the last value
        }
        return true;
    }

    // The finished container becomes an element of its parent, or the root when no frame is left.
    bool finish() {
        json v = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(v));
    }

    std::vector<Frame> stack_;
};

}  // namespace

util::Result<json> parse(std::string_view text) {
    Builder b;
    bool ok = json::sax_parse(text.begin(), text.end(), &b);
    // The fallback covers a stop that recorded no error text.
    if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
    return std::move(b.root);
}

void expand_binary(json& v) {
    if (v.is_binary()) {
        const auto& bytes = v.get_binary();
        json arr = json::array();
        auto& a = arr.get_ref<json::array_t&>();
        a.reserve(bytes.size());
        for (auto b : bytes) a.emplace_back(static_cast<std::uint64_t>(b));
        v = std::move(arr);
        return;
    }
    if (v.is_array() || v.is_object()) {
        for (auto& e : v) expand_binary(e);
    }
}

}  // namespace args_json
