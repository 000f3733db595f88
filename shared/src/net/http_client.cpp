/*
 * Sends one HTTP request through libcurl and fills an HttpReply from libcurl's callbacks. send
 * sets up a handle under the backend_url address policy and attaches the request headers. It
 * points the header, body and progress callbacks at one Transfer on its own stack, so those
 * callbacks run only inside curl_easy_perform. on_header tracks which header block is current so
 * that headers_complete and content_type describe the final reply and not an interim 1xx one.
 * on_body applies keep_body and max_body, and on_progress polls the stop flag. A transfer failure
 * still returns a reply, with complete false and error set, rather than an error result.
 */
#include "net/http_client.hpp"

#include "util/result.hpp"
#include "util/secret.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace net {

namespace {

// Holds references only, so the request and the reply must outlive the transfer; send keeps both
// in its own frame for the whole of curl_easy_perform.
struct Transfer {
    const HttpRequest& request;
    HttpReply& reply;
    bool interim = false;  // the header block being read is an interim (1xx) reply's
};

// libcurl calls this once per header line, including each status line and the blank line that ends
// a block. Returning anything other than size * n would end the transfer.
std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(ptr, size * n);
    if (line.starts_with("HTTP/")) {
        // A new header block: an interim (1xx) reply's block is followed by the final one.
        t->reply.headers_complete = false;
        // Cleared so that a Content-Type from an interim block cannot survive into the final
        // reply.
        t->reply.content_type.clear();
        auto sp = line.find(' ');
        // Reads the first digit after the first space: "HTTP/1.1 100 Continue" has its space at 8
        // and '1' at 9, so it is interim; "HTTP/2 200" is final. A status line with no space
        // counts as final.
        t->interim = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
    } else if (trim_header_space(line).empty()) {
        // Only the end of a non-interim block marks completion, so a reply cut off after a 100
        // Continue keeps headers_complete false.
        if (!t->interim) t->reply.headers_complete = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                              ascii_lower(trim_header_space(line.substr(0, colon))) == "content-type") {
        // The header name is trimmed and compared case-insensitively; a later Content-Type line in
        // the same block replaces an earlier one.
        t->reply.content_type = std::string(trim_header_space(line.substr(colon + 1)));
    }
    return size * n;
}

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // With keep_body off, the whole chunk is reported as taken, so the transfer continues and the
    // bytes are dropped.
    if (!t->request.keep_body) return len;
    // A chunk that would pass the cap is refused whole: with max_body 1000 and 900 bytes stored, a
    // 200-byte chunk gives 1100, sets too_large and appends nothing.
    if (t->reply.body.size() + len > t->request.max_body) {
        t->reply.too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->reply.body.append(ptr, len);
    return len;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. It is installed only when
// stop is non-null, so the dereference has a target.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->request.stop->load() ? 1 : 0;
}

// Used with unique_ptr so that every early return in send frees the handle and the header list.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Overwrites the body's bytes before the string releases its storage.
HttpReply::~HttpReply() {
    if (!body.empty()) util::secure_zero(body.data(), body.size());
}

// Each char goes through unsigned char before tolower, because a negative char value passed to
// tolower is undefined.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only trailing ends drop CR and LF, because libcurl hands header lines over with their line end:
// "  text/html\r\n" becomes "text/html". The result is a view into the caller's text.
std::string_view trim_header_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

util::Result<HttpReply> send(const backend_url::Address& address, const HttpRequest& request) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(std::string("could not create the HTTP client"));
    // The address policy goes onto the handle first, and its error text is passed back unchanged.
    if (auto r = backend_url::apply_curl_policy(handle.get(), address); !r) return std::unexpected(r.error());

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& h : request.headers) {
        // The first append, on a null list, creates the head; later appends return that same head,
        // so ownership is taken only once. On failure the deleter frees what was built.
        curl_slist* list = curl_slist_append(headers.get(), h.c_str());  // the same list once it has a head
        if (list == nullptr) return std::unexpected(std::string("could not build the request headers"));
        if (!headers) headers.reset(list);
    }

    HttpReply reply;
    Transfer t{request, reply};
    // Zeroed so that an empty first byte means libcurl left no detail, and curl_easy_strerror
    // gives the text instead.
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = handle.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl reads the body through this pointer without copying it, and the explicit size is
        // needed because a string_view need not end in a zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // libcurl treats 0 as no limit, which is what the HttpRequest defaults give.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (request.stop != nullptr) {
        // Progress callbacks are off by default in libcurl; this turns them on only when a stop
        // flag exists.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    const CURLcode rc = curl_easy_perform(c);
    reply.complete = rc == CURLE_OK;
    // An abort counts as stopped only while the flag is still set.
    reply.stopped = rc == CURLE_ABORTED_BY_CALLBACK && request.stop != nullptr && request.stop->load();
    if (!reply.complete) reply.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The code of the last response received; libcurl leaves 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace net
