#pragma once
// The sync relay: each device opens a WebSocket and sends an open message
// {"jwt","type":"open","wireDeviceId"[,"targetWireDeviceId"]}. A dialling device (with a target)
// is paired with the waiting connection of that device in the same organisation (in whichever
// order they arrive); both get the text {"type":"paired"} and from then on Binary messages are
// forwarded unchanged between them. Scripted faults: POST /__control/relay (README.md).
#include "auth_api.hpp"
#include "router.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace dev_backend {

// One WebSocket connection as the hub sees it (the Beast side lives in server.cpp).
class RelayPeer {
public:
    virtual ~RelayPeer() = default;
    virtual void send(std::string data, bool binary) = 0;
    virtual void close() = 0;
    // From now on, every `every`, a Text message and a Ping until the connection ends.
    virtual void chatter(std::chrono::milliseconds every) = 0;
};

class RelayHub {
public:
    explicit RelayHub(const AuthApi& auth) : auth_(auth) {}
    void register_routes(Router& router);

    // True when upgrades to the relay are to be refused (fault "refuse").
    bool refusing() const { return refuse_; }
    void on_text(const std::shared_ptr<RelayPeer>& peer, const std::string& text);
    void on_binary(RelayPeer* peer, std::string data);
    void on_closed(RelayPeer* peer);

private:
    struct Waiting {
        std::weak_ptr<RelayPeer> peer;
        std::string organization_id;
        std::string wire_device_id;
        std::string target;  // empty: listening side
    };
    void pair(const std::shared_ptr<RelayPeer>& a, const std::shared_ptr<RelayPeer>& b);
    Reply control(const Request& r);

    const AuthApi& auth_;
    std::map<RelayPeer*, Waiting> waiting_;
    std::map<RelayPeer*, std::weak_ptr<RelayPeer>> partner_;
    std::map<RelayPeer*, long long> forwarded_;  // binary messages forwarded from each peer
    // Faults.
    bool refuse_ = false;
    bool no_pairing_ = false;
    long long drop_every_ = 0;       // drop every Nth forwarded binary message
    long long duplicate_every_ = 0;  // send every Nth forwarded binary message twice
    long long close_after_ = 0;      // close both sides after N forwarded messages of a pair
    long long reorder_every_ = 0;    // hold every Nth binary message back until its sender's next one
    long long tamper_every_ = 0;     // flip the last byte of every Nth forwarded binary message
    long long chatter_ms_ = 0;       // paired connections get only Text and Ping messages, this often
    long long faults_ = 0;           // messages the switches acted on since the last reset
    std::map<RelayPeer*, std::string> held_;  // the message held back, by sender
};

}  // namespace dev_backend
