#pragma once
// Scripted faults and the request log, switched by POST /__control (see README.md beside this file).
#include "http_types.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dev_backend {

struct Fault {
    enum class Mode { Pass, Reply, Refuse, Malformed, Oversized, Truncated, Close };
    Mode mode = Mode::Pass;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> error;  // Refuse: the `error` member, absent when none
    std::optional<std::string> reason;  // the status line's reason phrase (may be empty); unset: standard
    std::size_t bytes = 2 * 1024 * 1024;  // Oversized: body size
    std::chrono::milliseconds delay{0};
    std::optional<int> times;  // requests left; none = until reset or cleared
    std::optional<std::string> method;  // only requests with this method; none = any

    // The reply this fault gives; `route` is the normal handling (used by Pass).
    Reply apply(const std::function<Reply()>& route) const;
};

class Control {
public:
    static constexpr const char* kPath = "/__control";

    Reply handle(const Request& request);
    void record(const Request& request);
    // The fault for this path, if one is armed; counts one use.
    std::optional<Fault> take_fault(const std::string& path, const std::string& method);

private:
    std::mutex mu_;
    std::map<std::string, Fault> faults_;  // by path
    std::deque<Request> log_;
};

}  // namespace dev_backend
