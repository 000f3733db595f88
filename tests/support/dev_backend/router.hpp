#pragma once
// Routes requests to handlers by method and path. Every request except the control endpoint is
// recorded and may be replaced or altered by a scripted fault (control.hpp) before its handler runs.
#include "control.hpp"
#include "http_types.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace dev_backend {

class Router {
public:
    using Handler = std::function<Reply(const Request&)>;

    void add(std::string method, std::string path, Handler handler);
    Reply handle(const Request& request);

private:
    Control control_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;  // (path, method)
};

}  // namespace dev_backend
