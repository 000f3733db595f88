// Sign-in tokens across restarts of the stand-in: with a state directory they keep authorising,
// without one they end with the process; a token whose parts were changed never authorises.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dev_backend_client.hpp"
#include "dev_backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The status of GET /users with the token as bearer.
long users_status(const std::string& base, const std::string& token) {
    CURL* h = curl_easy_init();
    const std::string auth = "Authorization: Bearer " + token;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    const std::string url = base + "/users";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status;
}

class DevBackendTokens : public ::testing::Test {
protected:
    test_support::TempDir temp_{"quild-dev-backend-state"};
    fs::path state_ = temp_.path() / "state" / "quild-dev-backend";
    std::vector<std::string> with_state() const { return {"--state", state_.string()}; }
};

TEST_F(DevBackendTokens, ATokenIssuedBeforeARestartWithTheSameStateStillAuthorises) {
    std::string token;
    {
        DevBackendProcess first(with_state());
        token = test_backend::login_token(first.url());
        ASSERT_EQ(users_status(first.url(), token), 200);
    }
    // The secret file was made for its owner only, in a directory made for its owner only.
    struct stat file{}, dir{};
    ASSERT_EQ(::stat((state_ / "token-secret").c_str(), &file), 0);
    ASSERT_EQ(::stat(state_.c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);

    DevBackendProcess second(with_state());
    EXPECT_EQ(users_status(second.url(), token), 200);
    // A token issued by the second process works as well.
    const std::string again = test_backend::login_token(second.url(), "other@quild.local", "other-password");
    EXPECT_EQ(users_status(second.url(), again), 200);
}

TEST_F(DevBackendTokens, WithoutAStateDirectoryTokensEndWithTheProcess) {
    std::string token;
    {
        DevBackendProcess first;
        token = test_backend::login_token(first.url());
        ASSERT_EQ(users_status(first.url(), token), 200);
    }
    DevBackendProcess second;
    EXPECT_EQ(users_status(second.url(), token), 401);
    // Nor does a token from another state directory authorise here.
    DevBackendProcess other(with_state());
    EXPECT_EQ(users_status(other.url(), test_backend::login_token(second.url())), 401);
}

TEST_F(DevBackendTokens, AChangedTokenNeverAuthorises) {
    DevBackendProcess backend(with_state());
    const std::string token = test_backend::login_token(backend.url());  // demo@quild.local
    ASSERT_EQ(users_status(backend.url(), token), 200);
    const std::string demo_id = "c9f0f895-fb98-4b91-8a5e-0d1e2f3a4b01";
    const std::string other_id = "c9f0f895-fb98-4b91-8a5e-0d1e2f3a4b03";
    ASSERT_EQ(token.find(demo_id), 4u) << token;
    std::string other_user = token;
    other_user.replace(4, demo_id.size(), other_id);
    std::string flipped_mac = token;
    flipped_mac.back() = flipped_mac.back() == '0' ? '1' : '0';
    const std::string cut = token.substr(0, token.size() - 2);
    for (const std::string& changed : {other_user, flipped_mac, cut, token + "0", std::string("dev."), std::string()})
        EXPECT_EQ(users_status(backend.url(), changed), 401) << changed;
}

}  // namespace
