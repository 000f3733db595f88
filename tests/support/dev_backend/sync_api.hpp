#pragma once
// The sync backend API: devices register, renew (heartbeat) and withdraw their listening
// endpoint, and ask for the peers of their organisation. Every call needs a bearer token that
// the sign-in API issued; peers are listed within the token's organisation only.
#include "auth_api.hpp"
#include "router.hpp"

#include <map>
#include <mutex>
#include <string>

namespace dev_backend {

class SyncApi {
public:
    explicit SyncApi(const AuthApi& auth) : auth_(auth) {}
    void register_routes(Router& router);

private:
    struct Endpoint {
        std::string organization_id;
        std::string listen_address;
    };
    Reply endpoint_call(const Request& r, bool heartbeat);
    Reply unregister(const Request& r);
    Reply peers(const Request& r);
    std::optional<DemoUser> bearer(const Request& r) const;

    const AuthApi& auth_;
    std::mutex mu_;
    std::map<std::string, Endpoint> endpoints_;  // by wireDeviceId, in order of the id text
};

}  // namespace dev_backend
