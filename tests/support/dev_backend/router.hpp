#pragma once
// Routes requests to handlers by method and path: an exact path, or a path prefix whose handler
// gets the rest of the path (for ids: "/users/" + id). Every request except the control
// endpoints is recorded, and may be replaced or altered by a scripted fault (control.hpp)
// before its handler runs. CORS preflights of the application's origins are answered here
// (recorded, never faulted), and every reply lets those origins read it (cors.hpp).
#include "control.hpp"
#include "http_types.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace dev_backend {

class Router {
public:
    using Handler = std::function<Reply(const Request&)>;
    // `rest` is the path after the prefix (not empty).
    using PrefixHandler = std::function<Reply(const Request&, std::string_view rest)>;

    void add(std::string method, std::string path, Handler handler);
    void add_prefix(std::string method, std::string prefix, PrefixHandler handler);
    Reply handle(const Request& request);

private:
    Reply route(const Request& request);

    Control control_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;           // (path, method)
    std::map<std::pair<std::string, std::string>, PrefixHandler> prefixes_;  // (prefix, method)
};

}  // namespace dev_backend
