/*
 * Pairs relay connections and forwards their binary messages. on_text takes a connection's first
 * text message, checks its token with the auth API, and then either pairs the connection with a
 * matching waiting one or files it as waiting. on_binary forwards each message to the partner and
 * applies the scripted faults. on_closed removes every trace of a connection and closes its
 * partner. The maps waiting_, partner_, forwarded_ and held_ are all keyed by the raw peer pointer
 * and hold peers only weakly. The control endpoint sets the fault switches, clears them on reset
 * and can close all connections.
 */
#include "relay_hub.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace dev_backend {

void RelayHub::register_routes(Router& router) {
    router.add("POST", "/__control/relay", [this](const Request& r) { return control(r); });
}

Reply RelayHub::control(const Request& r) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object and so gets the 400.
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object()) return json_reply(400, R"({"ok":false,"error":"the body must be a JSON object"})");
    // An integer member overwrites the switch; a missing or non-integer member leaves its current
    // value.
    auto num = [&](const char* k, long long& out) {
        if (j.contains(k) && j[k].is_number_integer()) out = j[k].get<long long>();
    };
    // Reset runs before the members are read, so one body can clear every switch and set new ones.
    // It zeroes faults_ but leaves any held messages in place.
    if (j.value("reset", false)) {
        refuse_ = no_pairing_ = false;
        drop_every_ = duplicate_every_ = close_after_ = reorder_every_ = tamper_every_ = chatter_ms_ = faults_ = 0;
    }
    // A member that is present but not a boolean turns the switch off.
    if (j.contains("refuse")) refuse_ = j["refuse"].is_boolean() && j["refuse"].get<bool>();
    if (j.contains("noPairing")) no_pairing_ = j["noPairing"].is_boolean() && j["noPairing"].get<bool>();
    num("dropEvery", drop_every_);
    num("duplicateEvery", duplicate_every_);
    num("closeAfter", close_after_);
    num("reorderEvery", reorder_every_);
    num("tamperEvery", tamper_every_);
    num("chatterMs", chatter_ms_);
    if (j.value("disconnectAll", false)) {
        // The loops run over copies, so they stay valid even if closing a peer changes the maps.
        auto all = waiting_;
        for (auto& [p, w] : all)
            if (auto s = w.peer.lock()) s->close();
        auto pairs = partner_;
        for (auto& [p, w] : pairs)
            if (auto s = w.lock()) s->close();
    }
    // paired counts both sides, so one pair adds 2 to it.
    nlohmann::ordered_json out{{"ok", true}, {"waiting", waiting_.size()}, {"paired", partner_.size()},
                               {"faults", faults_}};
    return json_reply(200, out.dump());
}

void RelayHub::on_text(const std::shared_ptr<RelayPeer>& peer, const std::string& text) {
    // Only a connection's first text message is read; any later text from a waiting or paired
    // connection is ignored.
    if (partner_.count(peer.get()) || waiting_.count(peer.get())) return;  // only the open message counts
    auto j = nlohmann::json::parse(text, nullptr, false);
    // A malformed open message closes the connection without a reply; a bad token gets an error
    // text first.
    if (!j.is_object() || j.value("type", "") != "open" || !j.contains("jwt") || !j["jwt"].is_string() ||
        !j.contains("wireDeviceId") || !j["wireDeviceId"].is_string()) {
        peer->close();
        return;
    }
    auto user = auth_.user_for_token(j["jwt"].get<std::string>());
    if (!user) {
        peer->send(R"({"type":"error","error":"Unauthorized"})", false);
        peer->close();
        return;
    }
    // An empty target marks the listening side.
    Waiting w{peer, user->organization_id, j["wireDeviceId"].get<std::string>(),
              j.contains("targetWireDeviceId") && j["targetWireDeviceId"].is_string()
                  ? j["targetWireDeviceId"].get<std::string>()
                  : std::string()};
    if (!no_pairing_) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const Waiting& other = it->second;
            if (other.organization_id != w.organization_id) continue;
            // Only a dialler and a listener can match, in either order of arrival. For example, if
            // A listens as "d1" and B dials target "d1" in the same organisation, they pair. Two
            // diallers never match, and neither do two listeners. The first match in pointer order
            // wins.
            bool match = (!w.target.empty() && other.target.empty() && other.wire_device_id == w.target) ||
                         (w.target.empty() && !other.target.empty() && other.target == w.wire_device_id);
            // A waiting entry whose peer is gone is skipped but stays in the map.
            auto other_peer = other.peer.lock();
            if (match && other_peer) {
                waiting_.erase(it);
                pair(peer, other_peer);
                return;
            }
        }
    }
    // This runs when there is no match or noPairing is set. A second entry from the same peer
    // cannot happen because of the check at the top.
    waiting_[peer.get()] = std::move(w);
}

void RelayHub::pair(const std::shared_ptr<RelayPeer>& a, const std::shared_ptr<RelayPeer>& b) {
    // Both directions are recorded, so either side finds the other in partner_.
    partner_[a.get()] = b;
    partner_[b.get()] = a;
    a->send(R"({"type":"paired"})", false);
    b->send(R"({"type":"paired"})", false);
    // Chatter starts only at pairing, so setting chatterMs later leaves existing pairs silent but
    // still stops their forwarding.
    if (chatter_ms_ > 0) {
        for (const auto& p : {a, b}) p->chatter(std::chrono::milliseconds(chatter_ms_));
    }
}

void RelayHub::on_binary(RelayPeer* peer, std::string data) {
    auto it = partner_.find(peer);
    if (it == partner_.end()) return;  // not paired yet: dropped
    auto other = it->second.lock();
    if (!other) return;
    // The count includes messages later dropped or held, so dropEvery 3 drops the 3rd, 6th and 9th
    // message from that sender.
    long long n = ++forwarded_[peer];
    if (chatter_ms_ > 0) {  // a chattering relay forwards nothing
        ++faults_;
        return;
    }
    // A switch of 0 or below never fires.
    auto every = [n](long long k) { return k > 0 && n % k == 0; };
    if (every(drop_every_)) {
        ++faults_;
        return;
    }
    // A tampered message can still be held back or duplicated below.
    if (every(tamper_every_) && !data.empty()) {
        data.back() = static_cast<char>(data.back() ^ 0x01);
        ++faults_;
    }
    // A message held back goes out right after the sender's next one.
    std::optional<std::string> release;
    if (auto h = held_.find(peer); h != held_.end()) {
        release = std::move(h->second);
        held_.erase(h);
    }
    // The previously held message goes out and this one waits. With reorderEvery 1, every message
    // arrives one message late.
    if (every(reorder_every_)) {
        if (release) other->send(std::move(*release), true);
        held_[peer] = std::move(data);
        ++faults_;
        return;
    }
    bool twice = every(duplicate_every_);
    if (twice) {
        other->send(data, true);
        ++faults_;
    }
    other->send(std::move(data), true);
    // Sending the held message after the current one swaps their order: if message 4 is held,
    // message 5 is sent and then 4.
    if (release) other->send(std::move(*release), true);
    // The total counts what both sides sent while paired, not what was delivered; operator[]
    // creates a zero entry for the partner if it has none.
    if (close_after_ > 0 && forwarded_[peer] + forwarded_[other.get()] >= close_after_) {
        ++faults_;
        other->close();
        // The partner's entry normally points back to this sender, so both ends are closed.
        auto self = partner_.count(other.get()) ? partner_[other.get()].lock() : nullptr;
        if (self) self->close();
    }
}

void RelayHub::on_closed(RelayPeer* peer) {
    // Any message still held from this peer is discarded.
    waiting_.erase(peer);
    forwarded_.erase(peer);
    held_.erase(peer);
    auto it = partner_.find(peer);
    if (it == partner_.end()) return;
    auto other = it->second.lock();
    // Both entries are removed before closing the partner, so the partner's own on_closed finds no
    // pair and does not close anything again.
    partner_.erase(it);
    if (other) {
        partner_.erase(other.get());
        other->close();
    }
}

}  // namespace dev_backend
