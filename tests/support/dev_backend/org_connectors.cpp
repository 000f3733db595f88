// The connector catalogue (the same for every organisation) and an organisation's enablements:
// GET /connectors/catalog, GET /connectors, POST /connectors/enable, POST /connectors/disable.
// The managed tier's credential comes from this server when it has one for the connector; the
// switch "withholdCredential" of /__control/org makes enable answer without it.
#include "org_api.hpp"

namespace dev_backend {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// One field of a credential schema. Callers set "default" afterwards where a field needs one.
ojson field(const char* name, const char* label, const char* type, const char* placeholder, bool required) {
    return {{"name", name}, {"label", label}, {"type", type}, {"placeholder", placeholder}, {"required", required}};
}

// The rows are built once, on the first call, and returned by reference, so every organisation
// sees the same catalogue. The rows differ in shape: Vonage, WhatsApp and Lob have no
// credentialSchema, Postmark has no description and empty schema lists, and Vonage's description
// is empty.
const ojson& catalog() {
    static const ojson rows = [] {
        ojson c = ojson::array();
        c.push_back({{"code", "SENDGRID_EMAIL"},
                     {"name", "SendGrid"},
                     {"description", "Transactional e-mail for letters and payment reminders."},
                     {"provider", "Twilio SendGrid"},
                     {"mvpStatus", "LIVE"},
                     {"isManagedByQuild", true},
                     {"credentialSchema",
                      {{"configuration", {field("fromEmail", "From address", "email", "billing@agency.example", true)}},
                       {"credentials", {field("apiKey", "API key", "password", "SG.xxxxxxxx", true)}}}}});
        // The default number is the same as the placeholder.
        ojson from = field("fromNumber", "From number", "tel", "+15550100", false);
        from["default"] = "+15550100";
        c.push_back({{"code", "TWILIO_SMS"},
                     {"name", "Twilio SMS"},
                     {"description", "Text messages to debtors' mobile numbers."},
                     {"provider", "Twilio"},
                     {"mvpStatus", "LIVE"},
                     {"isManagedByQuild", true},
                     {"credentialSchema",
                      {{"configuration", {from}},
                       {"credentials",
                        {field("accountSid", "Account SID", "text", "AC...", true),
                         field("authToken", "Auth token", "password", "", true)}}}}});
        ojson region = field("region", "Region", "select", "", false);
        region["default"] = "eu";
        c.push_back({{"code", "MAILGUN_EMAIL"},
                     {"name", "Mailgun"},
                     {"description", "E-mail through your own Mailgun domain."},
                     {"provider", "Sinch Mailgun"},
                     {"mvpStatus", "LIVE"},
                     {"isManagedByQuild", false},
                     {"credentialSchema",
                      {{"configuration", {field("domain", "Sending domain", "text", "mg.agency.example", true), region}},
                       {"credentials", {field("apiKey", "API key", "password", "key-...", true)}}}}});
        c.push_back({{"code", "VONAGE_SMS"},
                     {"name", "Vonage SMS"},
                     {"description", ""},
                     {"provider", "Vonage"},
                     {"mvpStatus", "LIVE"},
                     {"isManagedByQuild", true}});
        c.push_back({{"code", "WHATSAPP_BUSINESS"},
                     {"name", "WhatsApp Business"},
                     {"description", "Messages on WhatsApp."},
                     {"provider", "Meta"},
                     {"mvpStatus", "COMING_SOON"},
                     {"isManagedByQuild", true}});
        c.push_back({{"code", "LOB_POSTAL"},
                     {"name", "Lob"},
                     {"description", "Printed letters sent by post."},
                     {"provider", "Lob"},
                     {"mvpStatus", "PILOT"},
                     {"isManagedByQuild", true}});
        c.push_back({{"code", "POSTMARK_EMAIL"},
                     {"name", "Postmark"},
                     {"provider", "ActiveCampaign Postmark"},
                     {"mvpStatus", "LIVE"},
                     {"isManagedByQuild", false},
                     {"credentialSchema", {{"configuration", ojson::array()}, {"credentials", ojson::array()}}}});
        return c;
    }();
    return rows;
}

// The managed credentials this server hands out (Twilio's without configuration).
const ojson* managed_credential(const std::string& code) {
    static const ojson credentials = {
        {"SENDGRID_EMAIL", {{"value", "SG.managed-demo-key"}, {"configuration", {{"fromEmail", "notices@quild.example"}}}}},
        {"TWILIO_SMS", {{"value", "AC-managed-demo:token"}}},
    };
    // The contains check must come first, because operator[] on a const nlohmann object does not
    // cope with a missing key. Only SendGrid and Twilio get a credential; other managed
    // connectors, such as Vonage, are enabled without one.
    return credentials.contains(code) ? &credentials[code] : nullptr;
}

// A linear search over the static catalogue, so the returned pointer stays valid for the whole
// program.
const ojson* catalog_row(const std::string& code) {
    for (const auto& row : catalog())
        if (row["code"] == code) return &row;
    return nullptr;
}

// Returns the first enablement with that code, as a pointer into the organisation's array. It is
// used only before anything is appended to that array.
ojson* enablement(OrgApi::Call& call, const std::string& code) {
    for (auto& e : call.state["enablements"])
        if (e["connectorCode"] == code) return &e;
    return nullptr;
}

// A body that is not an object, or a connectorCode that is missing or not a text, gives no code,
// and the callers answer 400.
std::optional<std::string> code_of(const json& body) {
    if (!body.is_object() || !body.contains("connectorCode") || !body["connectorCode"].is_string()) return std::nullopt;
    return body["connectorCode"].get<std::string>();
}

Reply list_catalog(OrgApi::Call&) { return envelope(200, {{"rows", catalog()}}); }

// The rows are returned as stored, including the seeded LEGACY_FAX entry, which has no catalogue
// row.
Reply list_enablements(OrgApi::Call& call) { return envelope(200, {{"rows", call.state["enablements"]}}); }

// POST /connectors/enable with connectorCode, credentialsLocation, zone3Acknowledged and
// tier1Acknowledged: the managed tier (tier1Acknowledged) answers the credential; the
// own-account tier (zone3Acknowledged) records the enablement only.
Reply enable(OrgApi& api, OrgApi::Call& call) {
    // The checks run in this order: missing code 400, unknown code 404, tier choice 400, status
    // not LIVE 409, managed tier on an unmanaged connector 409. For example, Mailgun with
    // tier1Acknowledged gives 409, and any request with both acknowledgements gives 400.
    const json body = call.body();
    const auto code = code_of(body);
    if (!code) return failure(400, "connectorCode is required");
    const ojson* row = catalog_row(*code);
    if (row == nullptr) return failure(404, "Unknown connector");
    const bool managed = body.value("tier1Acknowledged", false) == true;
    const bool own = body.value("zone3Acknowledged", false) == true;
    // The tier is valid only when exactly one of the two acknowledgements is true.
    if (managed == own) return failure(400, "Acknowledge exactly one tier");
    // COMING_SOON (WhatsApp) and PILOT (Lob) are always refused here.
    if ((*row)["mvpStatus"] != "LIVE") return failure(409, "Connector is not available");
    if (managed && (*row)["isManagedByQuild"] != true) return failure(409, "Connector is not managed by QUILD");
    ojson* e = enablement(call, *code);
    // An enablement that is already CONNECTED comes back unchanged, marked alreadyEnabled, even
    // when the request asks for the other tier. No credential is attached in that case.
    if (e != nullptr && (*e)["status"] == "CONNECTED") return envelope(200, *e, {{"alreadyEnabled", true}});
    ojson fresh{{"connectorCode", *code}, {"status", "CONNECTED"}, {"credentialSource", managed ? "QUILD" : "BYOP"},
                {"enabledAt", iso_now()}};
    // An existing enablement that is not connected (the seeded PENDING Twilio entry, or one that
    // has been disabled) is overwritten in place and keeps its position. A new code is appended.
    if (e != nullptr) *e = fresh;
    else call.state["enablements"].push_back(fresh);
    ojson extra{{"alreadyEnabled", false}};
    // The credential is attached only for the managed tier, only while the control switch is off,
    // and only when this server holds one for the code.
    if (managed && !api.flag("withholdCredential"))
        if (const ojson* credential = managed_credential(*code)) extra["credential"] = *credential;
    return envelope(200, fresh, extra);
}

// POST /connectors/disable with connectorCode.
Reply disable(OrgApi::Call& call) {
    // An unknown code gives 404 even when an enablement for it is stored, as with LEGACY_FAX. A
    // known code without an enablement gives 200 with null data.
    const auto code = code_of(call.body());
    if (!code) return failure(400, "connectorCode is required");
    if (catalog_row(*code) == nullptr) return failure(404, "Unknown connector");
    ojson* e = enablement(call, *code);
    // Only the status changes; the entry is kept, so a later enable overwrites it through the
    // in-place path.
    if (e != nullptr) (*e)["status"] = "DISCONNECTED";
    return envelope(200, e != nullptr ? *e : ojson(nullptr));
}

}  // namespace

// The same two enablements are seeded for every organisation, replacing any earlier ones.
void seed_connectors(const std::string&, OrgState& state) {
    // One enablement not connected, and one for a code the catalogue no longer lists.
    state["enablements"] = ojson::array({
        {{"connectorCode", "TWILIO_SMS"}, {"status", "PENDING"}, {"credentialSource", "QUILD"}},
        {{"connectorCode", "LEGACY_FAX"}, {"status", "CONNECTED"}, {"credentialSource", "QUILD"}},
    });
}

void register_connectors(OrgApi& api, Router& router) {
    api.add(router, "GET", "/connectors/catalog", list_catalog);
    api.add(router, "GET", "/connectors", list_enablements);
    // enable needs `api` to read the control switch. The lambda captures it by reference, so `api`
    // must outlive the router's routes.
    api.add(router, "POST", "/connectors/enable", [&api](OrgApi::Call& call) { return enable(api, call); });
    api.add(router, "POST", "/connectors/disable", disable);
}

}  // namespace dev_backend
