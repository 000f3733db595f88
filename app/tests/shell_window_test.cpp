// The real program in a real window under Xvfb: start-up failures, and a smoke test in which the
// page shown in the window calls commands through the bridge (self-test mode) and the window is
// captured as a test artefact.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "../test_host/test_host_process.hpp"
#include "dev_backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* kGuiEnv = "WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path client() {
    const char* dir = std::getenv("QUILD_TEST_BIN_DIR");
    return fs::path(dir != nullptr ? dir : "build/bin") / "quild-client";
}

void arm_backend(const std::string& base, const std::string& body) {
    CURL* c = curl_easy_init();
    const std::string url = base + "/__control";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    ASSERT_EQ(status, 200) << body;
}

struct ProcessRun {
    int status = -1;
    std::string out, err;
};

// The start of a page script: signs in, opens a new database and marks the set-up done, through
// the bridge.
constexpr const char* kSignInScript = R"JS(
const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args: args || {} });
await call('login', { email: 'demo@quild.local', password: 'demo-password' });
await call('unlock_database', { password: 'window smoke password' });
await call('set_setup_completed', { completed: true });
)JS";

// Shell functions of a driver script (run_driven). The program's lines are read from $T/out.txt;
// every wait also ends when the program has ended.
constexpr const char* kDriverFunctions = R"SH(
running() { kill -0 $p 2>/dev/null; }
# wait_line PREFIX N: waits for the Nth line that starts with PREFIX and prints it.
wait_line() {
  until [ "$(grep -c "^$1 " $T/out.txt 2>/dev/null)" -ge "$2" ] || ! running; do sleep 0.1; done
  grep "^$1 " $T/out.txt | sed -n "$2p"
}
# The main window carries the window title; the application's dialogs carry the product name and
# are transient for the main window.
titled() { xdotool search --onlyvisible --name "^$1\$"; }
main_window() {
  until [ -n "$(titled 'QUILD Client Dashboard')" ] || ! running; do sleep 0.1; done
  for w in $(titled 'QUILD Client Dashboard'); do xprop -id $w WM_TRANSIENT_FOR | grep -q 'window id' || echo $w; done | head -n 1
}
dialog_window() { for w in $(titled 'QUILD Client'); do xprop -id $w WM_TRANSIENT_FOR | grep -q 'window id' && echo $w; done | head -n 1; }
# button N LABEL: the screen position of that button of the Nth SELF-TEST-DIALOG line.
button() { wait_line SELF-TEST-DIALOG $1 | sed -n "s/.*\"label\":\"$2\",\"x\":\([0-9]*\),\"y\":\([0-9]*\).*/\1 \2/p"; }
# The visible popup menus.
popup_menus() {
  for w in $(xdotool search --onlyvisible --name ''); do
    xprop -id $w _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && echo $w
  done
}
)SH";

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("quild-shell");
        tmp_ = temp_->path();
        for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(tmp_ / d);
        fs::permissions(tmp_ / "runtime", fs::perms::owner_all);
    }

    // The program's environment: everything per-user below the temp directory.
    std::string user_env() const {
        const std::string t = tmp_.string();
        return "HOME=" + t + "/home XDG_DATA_HOME=" + t + "/data XDG_CONFIG_HOME=" + t + "/config XDG_CACHE_HOME=" + t +
               "/cache XDG_RUNTIME_DIR=" + t + "/runtime";
    }

    // Runs `inner` (a shell command line writing the program's streams to out.txt/err.txt).
    ProcessRun run(const std::string& inner) {
        const std::string t = tmp_.string();
        const std::string cmd = "cd " + t + " && timeout 300 env -i PATH=\"$PATH\" " + inner;
        const int rc = std::system(cmd.c_str());
        ProcessRun r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_file(tmp_ / "out.txt");
        r.err = read_file(tmp_ / "err.txt");
        return r;
    }

    // The program under a fresh X server; its own streams only (not xvfb-run's).
    ProcessRun run_in_xvfb(const std::string& program_env, const std::string& screen = "1920x1080x24") {
        const std::string t = tmp_.string();
        return run("XDG_RUNTIME_DIR=" + t + "/runtime " + kGuiEnv + " xvfb-run -a -s \"-screen 0 " + screen +
                   "\" sh -c 'env " + program_env + " " + client().string() + " >" + t + "/out.txt 2>" + t +
                   "/err.txt; echo $? >" + t + "/status.txt'");
    }
    int program_status() { return std::atoi(read_file(tmp_ / "status.txt").c_str()); }
    // The program (with `program_env`) under a fresh X server, and beside it on the same display
    // `driver`: shell lines that drive the display as a user does, with $p the program's process,
    // $T the temp directory and the functions of kDriverFunctions.
    ProcessRun run_driven(const std::string& program_env, const std::string& driver) {
        const std::string t = tmp_.string();
        {
            std::ofstream script(tmp_ / "drive.sh");
            script << "T=" << t << "\n"
                   << "(env " << user_env() << " " << program_env << " " << client().string() << " >" << t
                   << "/out.txt 2>" << t << "/err.txt; echo $? >" << t << "/status.txt) &\n"
                   << "p=$!\n"
                   << kDriverFunctions << driver << "\nwait\n";
        }
        return run("XDG_RUNTIME_DIR=" + t + "/runtime " + kGuiEnv + " xvfb-run -a -s \"-screen 0 1920x1080x24\" sh " + t +
                   "/drive.sh");
    }
    // The program under a fresh X server with a dev backend on the built page's API server origin,
    // http://localhost:3000. Both run in a network namespace of their own, so the page stays as
    // built and no other program's port 3000 is involved.
    ProcessRun run_with_api_backend(const std::string& program_env) {
        return run_with_api_backend_display("sh -c '" + program_in_namespace(program_env) + "'");
    }
    // The program's command line in that namespace, its streams and status written as above.
    std::string program_in_namespace(const std::string& program_env) const {
        const std::string t = tmp_.string();
        return "env " + user_env() + " QUILD_BACKEND_URL=http://127.0.0.1:3000 " + program_env + " " + client().string() +
               " >" + t + "/out.txt 2>" + t + "/err.txt; echo $? >" + t + "/status.txt";
    }
    // As run_with_api_backend, with `display_command` (which starts the program) on the X server.
    ProcessRun run_with_api_backend_display(const std::string& display_command) {
        const std::string t = tmp_.string();
        const fs::path backend = fs::path(client()).parent_path() / "quild-dev-backend";
        {
            std::ofstream script(tmp_ / "run.sh");
            script << "ip link set lo up || exit 90\n"
                   << backend.string() << " --port 3000 >" << t << "/backend.txt 2>&1 &\n"
                   << "b=$!\n"
                   << "for i in $(seq 600); do grep -q listening " << t << "/backend.txt && break; sleep 0.1; done\n"
                   << "XDG_RUNTIME_DIR=" << t << "/runtime " << kGuiEnv << " xvfb-run -a -s \"-screen 0 1920x1080x24\" "
                   << display_command << "\n"
                   << "kill $b; wait $b\n";
        }
        return run("unshare -rn sh " + t + "/run.sh");
    }

    // A PNG's pixels as 0xRRGGBB, read through a callback while the image is loaded.
    template <class F>
    void with_image(const fs::path& png, F&& look) {
        GError* error = nullptr;
        GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), &error);
        ASSERT_NE(shot, nullptr) << (error ? error->message : "");
        const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        auto pixel = [&](int x, int y) {
            const guchar* px = pixels + y * stride + x * channels;
            return (px[0] << 16) | (px[1] << 8) | px[2];
        };
        look(gdk_pixbuf_get_width(shot), gdk_pixbuf_get_height(shot), pixel);
        g_object_unref(shot);
    }
    // The last "SELF-TEST {json}" line the program printed (null when there is none).
    json self_test_report() {
        std::string line;
        std::istringstream out(read_file(tmp_ / "out.txt"));
        json report;
        while (std::getline(out, line))
            if (line.starts_with("SELF-TEST ")) report = json::parse(line.substr(10), nullptr, false);
        return report;
    }

    std::optional<test_support::TempDir> temp_;
    fs::path tmp_;
};

TEST_F(ShellWindow, WithoutADisplayStartUpEndsWithOneLineAndStatus101) {
    const ProcessRun r = run(user_env() + " " + kGuiEnv + " " + client().string() + " >out.txt 2>err.txt");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "error while running application: failed to open the display\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(ShellWindow, WithoutADataDirectoryStartUpEndsWithOneLineAndStatus101) {
    // No XDG_DATA_HOME and no HOME: the application data directory cannot be resolved.
    run_in_xvfb("-u HOME -u XDG_DATA_HOME XDG_CONFIG_HOME=" + tmp_.string() + "/config");
    EXPECT_EQ(program_status(), 101);
    EXPECT_EQ(read_file(tmp_ / "err.txt"),
              "Failed to setup app: error encountered during setup hook: Failed to resolve app data dir: "
              "could not determine the home directory: HOME is not set\n");
}

TEST_F(ShellWindow, SmokeTestTheWindowShowsThePageAndItsCommandsReachTheNativeSide) {
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-smoke";
    fs::remove_all(shots);
    // The sign-in backend answers after a delay, so a command made meanwhile shows that the page
    // keeps working while sign-in runs.
    DevBackendProcess backend;
    // A file of the same name is already in the download directory.
    fs::create_directories(tmp_ / "home" / "Downloads");
    std::ofstream(tmp_ / "home" / "Downloads" / "quild-probe.csv") << "older file\n";
    arm_backend(backend.url(), R"({"path":"/api/auth/login","mode":"pass","delayMs":3000})");
    run_in_xvfb(user_env() + " QUILD_BACKEND_URL=" + backend.url() + " QUILD_SELF_TEST=" + shots.string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");

    json report = self_test_report();
    ASSERT_TRUE(report.is_object()) << read_file(tmp_ / "out.txt");
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    const json& p = report["probe"];

    // The window as configured, centred on the 1920 x 1080 screen.
    const json& w = report["window"];
    EXPECT_EQ(w["title"], "QUILD Client Dashboard");
    EXPECT_EQ(w["width"], 1280);
    EXPECT_EQ(w["height"], 800);
    EXPECT_EQ(w["x"], 320);
    EXPECT_EQ(w["y"], 140);
    EXPECT_EQ(w["resizable"], true);
    EXPECT_EQ(w["hasIcon"], true);

    // The page runs on the application's secure origin with the bridge, and only there.
    EXPECT_EQ(p["origin"], "quild://localhost");
    EXPECT_EQ(p["secureContext"], true);
    EXPECT_EQ(p["randomUUID"], "function");
    EXPECT_EQ(p["bridgeType"], "function");
    EXPECT_EQ(p["frameBridge"], "undefined");
    // A result, failures as the bare message text, an unknown command, argument errors.
    EXPECT_EQ(p["result"], (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(p["failure"], (json{{"ok", false}, {"error", "No token found"}, {"errorType", "string"}}));
    EXPECT_EQ(p["unknown"]["error"], "Command no_such_command not found");
    EXPECT_EQ(p["unknown"]["errorType"], "string");
    EXPECT_TRUE(p["badArgs"]["error"].get<std::string>().starts_with("invalid args `completed` for command `set_setup_completed`: "));
    // Sign-in answered from its worker; the page was answered meanwhile.
    EXPECT_EQ(p["login"], (json{{"ok", true}, {"value", "string"}}));
    EXPECT_EQ(p["whileSigningIn"], (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(p["signInPendingMeanwhile"], true);
    // A 25 MiB upload crosses the bridge whole and reaches the command (refused: locked database).
    EXPECT_EQ(p["largeUpload"], (json{{"ok", false}, {"error", "Database not unlocked"}, {"errorType", "string"}}));
    // Plug-in commands pass the permission check first.
    EXPECT_EQ(p["acl"]["error"], "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(p["notAvailable"]["error"], "Command plugin:dialog|message is not available");
    // The content security policy is in force: no inline script, no request to other origins.
    EXPECT_EQ(p["inline"]["ran"], false);
    EXPECT_TRUE(p["inline"]["violation"].get<std::string>().starts_with("script-src")) << p["inline"];
    EXPECT_EQ(p["connect"], "refused");
    // A web address for a new window went to the desktop's browser; the page got no window.
    EXPECT_EQ(p["windowOpen"], "null");
    EXPECT_EQ(report["externalOpens"], json::array({"https://example.com/export.csv?search=a"}));
    // The view stayed on the application's origin after the page tried to leave it.
    EXPECT_EQ(w["uri"], "quild://localhost/index.html");

    // The page's download went next to the older file, which is left as it was.
    const fs::path downloads = tmp_ / "home" / "Downloads";
    EXPECT_EQ(report["downloads"], json::array({(downloads / "quild-probe (1).csv").string()}));
    EXPECT_EQ(read_file(downloads / "quild-probe.csv"), "older file\n");
    EXPECT_EQ(read_file(downloads / "quild-probe (1).csv"), "generated in the page\n");

    // The page shown is the sign-in screen: read from the page itself before any call was made.
    const json& screen = p["screen"];
    EXPECT_EQ(screen["wordmark"], "QUILD");
    EXPECT_EQ(screen["subtitle"], "Client Dashboard");
    EXPECT_EQ(screen["inputs"], json::array({"login-email:email", "login-password:password"}));
    EXPECT_EQ(screen["button"], "Sign In");
    const json& button = screen["buttonBox"];
    ASSERT_TRUE(button.is_object()) << screen;

    // The captured window shows that screen: its backdrop, and the violet sign-in button where
    // the page has laid it out.
    with_image(shots / "window.png", [&](int width, int height, auto pixel) {
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 800);
        EXPECT_EQ(pixel(10, 10), 0xf5f5f5);
        const int bx = button["x"], by = button["y"], bw = button["width"], bh = button["height"];
        ASSERT_TRUE(bw > 0 && bh > 0 && bx >= 0 && by >= 0 && bx + bw <= 1280 && by + bh <= 800) << button;
        // Most of the button is its violet fill; the rest is its label and rounded corners.
        int violet = 0, sampled = 0;
        for (int y = by; y < by + bh; y += 2)
            for (int x = bx; x < bx + bw; x += 2, ++sampled)
                if (pixel(x, y) == 0x7c3aed) ++violet;
        EXPECT_GT(violet, sampled / 2) << "the sign-in button is not violet in the window at " << button;
    });
}

TEST_F(ShellWindow, ConnectorsPageShowsTheCatalogueOfTheOrganisationApiStandIn) {
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-connectors";
    fs::remove_all(shots);
    // Signs in, opens a new database, marks the set-up done, then opens the connectors page.
    std::ofstream(tmp_ / "page.js") << kSignInScript
                                    << "setTimeout(() => location.assign('/connectors'), 0);\n"
                                       "return JSON.stringify({ waitFor: '/connectors' });\n";
    run_with_api_backend("QUILD_SELF_TEST=" + shots.string() + " QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "page.js").string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt")
                                   << read_file(tmp_ / "backend.txt");
    json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    const json& p = report["probe"];
    EXPECT_EQ(report["window"]["uri"], "quild://localhost/connectors");
    // The page shows the stand-in's catalogue, reached from the window's origin across CORS.
    const std::string text = p["text"].is_string() ? p["text"].get<std::string>() : "";
    for (const char* shown : {"Connectors", "QUILD built-in", "SendGrid", "Twilio SMS", "Vonage SMS", "WhatsApp Business",
                              "Connect (QUILD)", "Coming soon", "Bring your own", "Use my own account"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    EXPECT_EQ(text.find("Error:"), std::string::npos) << text;

    // The capture shows the page: the frame's backdrop and the violet connect buttons.
    GError* error = nullptr;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file((shots / "window.png").c_str(), &error);
    ASSERT_NE(shot, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(shot), 1280);
    EXPECT_EQ(gdk_pixbuf_get_height(shot), 800);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int violet = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const guchar* px = pixels + y * stride + x * channels;
            if (((px[0] << 16) | (px[1] << 8) | px[2]) == 0x7c3aed) ++violet;
        }
    // Three "Connect (QUILD)" buttons of about 140 x 38 pixels each.
    EXPECT_GT(violet, 3 * 2000) << "the connect buttons are not violet in the window";
    g_object_unref(shot);
}

TEST_F(ShellWindow, SaveDialogAnswersThePathChosenInTheSystemDialog) {
    // The page opens the save dialog; the test accepts the proposed name with the keyboard.
    const std::string t = tmp_.string();
    {
        std::ofstream script(tmp_ / "save.sh");
        script << "(env " << user_env() << " QUILD_BACKEND_URL=http://127.0.0.1:9 QUILD_SELF_TEST=" << t
               << "/shots QUILD_SELF_TEST_SAVE_DIALOG=1 " << client().string() << " >" << t << "/out.txt 2>" << t
               << "/err.txt; echo $? >" << t << "/status.txt) &\n"
               << "w=$(xdotool search --sync --onlyvisible --name '^Save File$' | head -n 1)\n"
               << "xdotool windowfocus --sync \"$w\"\n"
               << "xdotool key --window \"$w\" Return\n"
               << "wait\n";
    }
    run("XDG_RUNTIME_DIR=" + t + "/runtime " + std::string(kGuiEnv) + " xvfb-run -a -s \"-screen 0 1920x1080x24\" sh " + t +
        "/save.sh");
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    const json& save = report["probe"]["save"];
    ASSERT_EQ(save["ok"], true) << save;
    ASSERT_TRUE(save["value"].is_string()) << save;
    // Proposed in the user's folder under the name the page asked for.
    EXPECT_EQ(save["value"], (tmp_ / "home" / "quild-enrollment.quild").string());
}

// Walks the window from the unlock screen to the dashboard, imports a CSV file on the upload
// screen (chosen as the file input's file) and comes back to the dashboard; answers what it saw
// and the path at which the window is then captured.
constexpr const char* kImportWalk = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, find, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' on ' + location.pathname + ': ' + document.body.innerText.slice(0, 200));
    await sleep(50);
  }
};
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
const link = (text) => [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === text);
const figures = () => {
  const values = [...document.querySelectorAll('[data-testid="dashboard-value"]')].map((e) => e.textContent);
  return values.length === 3 && values;
};
const out = {};
const password = await until('the unlock screen', () => document.getElementById('unlock-password'));
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(password, 'window local password');
password.dispatchEvent(new Event('input', { bubbles: true }));
(await until('the unlock button', () => button('Unlock'))).click();
out.before = await until('the dashboard figures', figures);
(await until('the upload link', () => link('Data Upload'))).click();
const chooser = await until('the file chooser', () => document.querySelector('[data-testid="file-chooser"]'));
const lines = ['First Name;Last Name;E-Mail;Total Debt'];
for (let i = 0; i < 250; i += 1) lines.push('Window' + i + ';Import;w' + i + '@example.org;$1,' + String(i).padStart(3, '0') + '.50');
const data = new DataTransfer();
data.items.add(new File([lines.join('\r\n') + '\r\n'], 'window-import.csv', { type: 'text/csv' }));
chooser.files = data.files;
chooser.dispatchEvent(new Event('change', { bubbles: true }));
(await until('the upload button', () => button('Upload File'))).click();
out.imported = (await until('the success box', () =>
  [...document.querySelectorAll('[role="status"]')].find((e) => e.textContent.startsWith('✅')))).textContent;
(await until('the dashboard link', () => link('Dashboard'))).click();
await until('the dashboard again', () => document.querySelector('[data-testid="dashboard-value"]') && location.pathname === '/');
out.after = await until('the figures after the import', figures);
out.title = document.querySelector('header h1')?.textContent ?? null;
// Where the three icon tiles are, to find their colours in the window's capture.
out.tiles = [...document.querySelectorAll('[data-testid="dashboard-card"]')].map((card) => {
  const r = card.querySelector('[data-testid="dashboard-tile"]').getBoundingClientRect();
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
});
out.waitFor = '/';
return JSON.stringify(out);
)JS";

TEST_F(ShellWindow, DashboardShowsTheFiguresAfterAnImportInTheWindow) {
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-dashboard";
    fs::remove_all(shots);
    DevBackendProcess backend;
    // A signed-in user with a database, set up, and one debtor with debts and an action: made
    // through the test host on directories that then become the window's own.
    {
        TestHostProcess host(tmp_ / "host", {"--backend", backend.url()});
        auto ok = [&](const std::string& cmd, const json& args = json::object()) {
            const json reply = host.invoke(cmd, args);
            EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
            return reply["value"];
        };
        ok("login", {{"email", "demo@quild.local"}, {"password", "demo-password"}});
        ok("unlock_database", {{"password", "window local password"}});
        ok("set_setup_completed", {{"completed", true}});
        const json debtor = ok("insert_debtor", {{"input", {{"name", "Ada"}, {"surname", "Window"}, {"email", nullptr},
                                                             {"phone", nullptr}, {"data", json::object()}}}});
        for (const double amount : {1000.25, 234.25})
            ok("insert_debt", {{"input", {{"debtor_id", debtor["id"]}, {"amount", amount}, {"currency", "USD"},
                                          {"status", "ACTIVE"}, {"due_date", nullptr}, {"description", nullptr},
                                          {"data", nullptr}}}});
        ok("insert_action", {{"input", {{"debtor_id", debtor["id"]}, {"type", "CALL"}, {"status", nullptr},
                                        {"assigned_to", nullptr}, {"due_date", nullptr}, {"description", nullptr},
                                        {"data", nullptr}}}});
        ASSERT_FALSE(HasFailure());
    }
    fs::remove_all(tmp_ / "data");
    fs::remove_all(tmp_ / "config");
    fs::create_directories(tmp_ / "data");
    fs::rename(tmp_ / "host" / "data-home", tmp_ / "data" / "io.quild.client");
    fs::rename(tmp_ / "host" / "config-home", tmp_ / "config");
    std::ofstream(tmp_ / "walk.js") << kImportWalk;

    run_in_xvfb(user_env() + " QUILD_BACKEND_URL=" + backend.url() + " QUILD_SELF_TEST=" + shots.string() +
                " QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "walk.js").string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("script") && report.contains("probe")) << report.dump();
    const json& walk = report["script"];
    EXPECT_EQ(report["probe"]["path"], "/");
    EXPECT_EQ(walk["before"], json::array({"1", "$1,235", "1"}));
    EXPECT_EQ(walk["imported"], "✅ Imported 250 debtor(s) into the local database. (250 records processed)");
    // Imported amounts are the debtors' own data, not debts: the debt total stays.
    EXPECT_EQ(walk["after"], json::array({"251", "$1,235", "1"}));
    EXPECT_EQ(walk["title"], "Dashboard");

    // The capture shows the three cards' tiles in their colours (sampled in a corner of each,
    // away from the icon).
    const json& tiles = walk["tiles"];
    ASSERT_EQ(tiles.size(), 3u) << walk.dump();
    with_image(shots / "window.png", [&](int width, int height, auto pixel) {
        ASSERT_EQ(width, 1280);
        ASSERT_EQ(height, 800);
        const int expected[] = {0xf3e8ff, 0xdcfce7, 0xffedd5};
        for (int i = 0; i < 3; ++i) {
            const int x = tiles[i]["x"].get<int>() + 8, y = tiles[i]["y"].get<int>() + tiles[i]["height"].get<int>() / 2;
            ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << tiles[i];
            EXPECT_EQ(pixel(x, y), expected[i]) << "tile " << i << " at " << tiles[i];
        }
    });
}

}  // namespace

namespace {

// Run in the page of a first start: signs in, opens a new database, stores a debtor with debts,
// a communication, an action and a document, then opens that debtor's profile.
constexpr const char* kProfileScript = R"JS(
const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args: args || {} });
await call('login', { email: 'demo@quild.local', password: 'demo-password' });
await call('unlock_database', { password: 'window smoke password' });
await call('set_setup_completed', { completed: true });
const d = await call('insert_debtor', { input: { name: 'Maria', surname: 'Santos', email: 'maria@agency.example',
  phone: '+63 917 555 0101', data: {} } });
const debt = (amount, currency, status, due_date, description) =>
  call('insert_debt', { input: { debtor_id: d.id, amount, currency, status, due_date, description, data: null } });
await debt(250, 'USD', 'PAID', null, null);
await debt(1234.5, 'PHP', 'OVERDUE', '2026-01-02T00:00:00.000Z', 'Personal loan');
await call('insert_communication', { input: { debtor_id: d.id, type: 'CALL', direction: 'OUTBOUND',
  content: 'Promised to pay on Friday', duration: 90, data: null } });
await call('insert_action', { input: { debtor_id: d.id, type: 'LEGAL', status: 'PENDING', assigned_to: 'Dee',
  due_date: '2026-02-03T00:00:00.000Z', description: 'Send demand letter', data: null } });
await call('upload_document', { input: { entity_id: d.id, entity_type: 'debtor', file_name: 'contract.pdf',
  file_content: Array.from({ length: 1536 }, (_, i) => i % 256), file_type: 'application/pdf', category: 'contract',
  is_primary: false } });
setTimeout(() => location.replace('/collections/' + d.id), 0);
return JSON.stringify({ waitFor: '/collections/' + d.id });
)JS";

}  // namespace

TEST_F(ShellWindow, SmokeTestTheWindowShowsADebtorProfileWithItsRecords) {
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-profile";
    fs::remove_all(shots);
    DevBackendProcess backend;
    const fs::path script = tmp_ / "profile.js";
    std::ofstream(script) << kProfileScript;
    run_in_xvfb(user_env() + " QUILD_BACKEND_URL=" + backend.url() + " QUILD_SELF_TEST=" + shots.string() +
                " QUILD_SELF_TEST_SCRIPT=" + script.string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    const json& p = report["probe"];

    // The profile of the stored debtor, with every section filled from the database.
    EXPECT_EQ(p["path"], report["script"]["waitFor"]);
    EXPECT_EQ(p["heading"], "Santos, Maria");
    EXPECT_EQ(p["rows"], (json{{"debts", 2}, {"communications", 1}, {"actions", 1}, {"documents", 1}}));
    const std::string text = p["text"];
    for (const char* shown : {"Debtor profile — stored locally on your machine", "maria@agency.example", "OVERDUE",
                              "Personal loan · due ", "PAID", "Promised to pay on Friday · 90s", "LEGAL",
                              "Send demand letter · due ", "contract.pdf", "contract · 1.5 KB"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " is not shown in\n" << text;

    // The captured window shows the page: the side bar's ground at its left, and the violet
    // "+ Add Debt" button where the page has laid it out.
    with_image(shots / "window.png", [&](int width, int height, auto pixel) {
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 800);
        EXPECT_EQ(pixel(5, 790), 0xfafafa);
        const json& button = p["addDebtBox"];
        ASSERT_TRUE(button.is_object()) << p;
        const int bx = button["x"], by = button["y"], bw = button["width"], bh = button["height"];
        ASSERT_TRUE(bw > 0 && bh > 0 && bx >= 0 && by >= 0 && bx + bw <= 1280 && by + bh <= 800) << button;
        int violet = 0, sampled = 0;
        for (int y = by; y < by + bh; y += 2)
            for (int x = bx; x < bx + bw; x += 2, ++sampled)
                if (pixel(x, y) == 0x7c3aed) ++violet;
        EXPECT_GT(violet, sampled / 2) << "the + Add Debt button is not violet in the window at " << button;
    });
}

TEST_F(ShellWindow, CalendarMonthViewShowsTheStandInEventsUnderThePolicy) {
    // The calendar view component injects its style sheet at run time; the content security
    // policy admits that (inline styles), and the page's own arrows replace its icon font.
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-calendar";
    fs::remove_all(shots);
    std::ofstream(tmp_ / "calendar.js") << kSignInScript
                                        << "setTimeout(() => location.assign('/calendar'), 0);\n"
                                           "return JSON.stringify({ waitFor: '/calendar', until: '.fc-daygrid-block-event' });\n";
    // In UTC the shown month is the stand-in's: its seeds lie in the current UTC month.
    run_with_api_backend("TZ=UTC QUILD_SELF_TEST=" + shots.string() + " QUILD_SELF_TEST_SCRIPT=" +
                         (tmp_ / "calendar.js").string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt")
                                   << read_file(tmp_ / "backend.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    EXPECT_EQ(report["window"]["uri"], "quild://localhost/calendar");
    const std::string text = report["probe"]["text"].is_string() ? report["probe"]["text"].get<std::string>() : "";
    for (const char* shown : {"Manage your events and deadlines", "Generate Events", "Add Event", "Month", "Week", "Day",
                              "List", "Today", "Payment due: Lena Fischer", "Follow-up call: Tomasz Nowak", "Team review",
                              "Court hearing"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " is not shown in\n" << text;

    // The capture shows the month grid drawn by the component's own style sheet (its #ddd cell
    // borders), the whole-day payment event in its type's red, and the selected view's blue button.
    with_image(shots / "window.png", [&](int width, int height, auto pixel) {
        ASSERT_EQ(width, 1280);
        ASSERT_EQ(height, 800);
        int grid = 0, red = 0, blue = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int p = pixel(x, y);
                grid += p == 0xdddddd;
                red += p == 0xef4444;
                blue += p == 0x2563eb;
            }
        EXPECT_GT(grid, 3000) << "no month grid lines in the window";
        EXPECT_GT(red, 1200) << "no red payment-due event in the window";
        EXPECT_GT(blue, 1000) << "no blue Month button in the window";
    });
}

namespace {

// Run on the audit log page once it has loaded (after the sign-in script): types a search that
// needs encoding, marks the page when window.open has been called (the shell is asked for the
// window at that call), and names the "Export CSV" button's centre for the test to click.
constexpr const char* kAuditExportStage = R"JS(
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export CSV');
const box = document.querySelector('input[placeholder="Search by user or resource..."]');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, 'R&D rep');
box.dispatchEvent(new Event('input', { bubbles: true }));
const open = window.open;
window.open = function (...args) {
  const opened = open.apply(this, args);
  document.body.dataset.windowOpenCalled = String(opened);
  return opened;
};
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const r = button.getBoundingClientRect();
return JSON.stringify({ waitFor: '/audit', until: 'body[data-window-open-called]',
  click: [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] });
)JS";

}  // namespace

TEST_F(ShellWindow, AuditExportOpensTheAddressInTheDesktopBrowserOnARealClick) {
    // The window keeps the users' setting: a page opens a window only while it handles the user's
    // gesture. The test clicks "Export CSV" through the X server, as a user does.
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-audit-export";
    fs::remove_all(shots);
    const std::string t = tmp_.string();
    std::ofstream(tmp_ / "audit.js") << kSignInScript
                                     << "setTimeout(() => location.assign('/audit'), 0);\n"
                                        "return JSON.stringify({ waitFor: '/audit', until: '[data-testid=\"audit-totals\"]', next: "
                                     << json(kAuditExportStage).dump() << " });\n";
    {
        std::ofstream drive(tmp_ / "drive.sh");
        drive << "(" << program_in_namespace("QUILD_SELF_TEST=" + shots.string() + " QUILD_SELF_TEST_USER_POPUPS=1 "
                                             "QUILD_SELF_TEST_SCRIPT=" + t + "/audit.js")
              << ") &\n"
              << "p=$!\n"
              << "until grep -q '^SELF-TEST-CLICK ' " << t << "/out.txt 2>/dev/null || ! kill -0 $p 2>/dev/null; do sleep 0.1; done\n"
              << "set -- $(grep -m 1 '^SELF-TEST-CLICK ' " << t << "/out.txt)\n"
              << "if [ $# -eq 3 ]; then\n"
              << "  w=$(xdotool search --sync --onlyvisible --name '^QUILD Client Dashboard$' | head -n 1)\n"
              << "  xdotool mousemove --window \"$w\" --sync \"$2\" \"$3\" click 1\n"
              << "fi\n"
              << "wait\n";
    }
    run_with_api_backend_display("sh " + t + "/drive.sh");
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt")
                                   << read_file(tmp_ / "backend.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    EXPECT_EQ(report["probe"]["path"], "/audit");
    const std::string text = report["probe"]["text"].is_string() ? report["probe"]["text"].get<std::string>() : "";
    EXPECT_NE(text.find("Showing 1 to 20 of 45 results"), std::string::npos) << text;
    // The export address, with the typed search encoded, went to the desktop's browser; the view
    // stayed on the page.
    EXPECT_EQ(report["externalOpens"], json::array({"http://localhost:3000/api/audit/export/csv?search=R%26D%20rep"}))
        << read_file(tmp_ / "out.txt");
    EXPECT_EQ(report["window"]["uri"], "quild://localhost/audit");
}

namespace {

// On the sign-in screen: two confirms and an alert, one after the other, as the page's screens
// ask them; the answers are written into the page.
constexpr const char* kDialogsScript = R"JS(
setTimeout(() => {
  const answers = [window.confirm('Are you sure you want to delete this agent?'),
    window.confirm('Generate events from debtor data?')];
  window.alert('Events generated successfully!');
  const out = document.createElement('p');
  out.textContent = 'answers ' + JSON.stringify(answers);
  document.body.append(out);
  document.body.dataset.answered = '';
}, 0);
return JSON.stringify({ waitFor: location.pathname, until: 'body[data-answered]' });
)JS";

}  // namespace

TEST_F(ShellWindow, ConfirmAndAlertAreModalDialogsOfTheWindowAnsweredThroughTheDisplay) {
    std::ofstream(tmp_ / "dialogs.js") << kDialogsScript;
    // The first confirm is refused with Escape, the second accepted with a click on OK, the alert
    // closed with Return; the first dialog's X window properties are kept.
    run_driven("QUILD_SELF_TEST=" + tmp_.string() + "/shots QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "dialogs.js").string(),
               R"SH(
wait_line SELF-TEST-DIALOG 1 >/dev/null
m=$(main_window); d=$(dialog_window)
{ printf 'main 0x%x\n' "$m"; xprop -id "$d" WM_NAME _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR; } >$T/first-dialog.txt
xdotool windowfocus --sync "$d" key Escape
set -- $(button 2 OK)
xdotool mousemove --sync "$1" "$2" click 1
wait_line SELF-TEST-DIALOG 3 >/dev/null
xdotool windowfocus --sync "$(dialog_window)" key Return
)SH");
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    // The page got the answers: Escape is Cancel (false), OK is true; the alert returned.
    EXPECT_NE(report["probe"]["text"].get<std::string>().find("answers [false,true]"), std::string::npos)
        << report["probe"]["text"];

    // Each dialog was the window's own: modal, transient for the main window, titled with the
    // product name.
    const json& dialogs = report["dialogs"];
    ASSERT_EQ(dialogs.size(), 3u) << dialogs.dump();
    const struct {
        const char* kind;
        const char* text;
        json buttons;
    } expected[] = {
        {"confirm", "Are you sure you want to delete this agent?", {"Cancel", "OK"}},
        {"confirm", "Generate events from debtor data?", {"Cancel", "OK"}},
        {"alert", "Events generated successfully!", {"OK"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const json& d = dialogs[i];
        EXPECT_EQ(d["kind"], expected[i].kind) << d;
        EXPECT_EQ(d["text"], expected[i].text) << d;
        EXPECT_EQ(d["title"], "QUILD Client") << d;
        EXPECT_EQ(d["transientFor"], "QUILD Client Dashboard") << d;
        EXPECT_EQ(d["modal"], true) << d;
        json labels = json::array();
        for (const auto& b : d["buttons"]) labels.push_back(b["label"]);
        EXPECT_EQ(labels, expected[i].buttons) << d;
    }

    // On the display: a dialog window with that title, transient for the main window.
    const std::string x = read_file(tmp_ / "first-dialog.txt");
    const std::string main_id = x.substr(5, x.find('\n') - 5);
    EXPECT_NE(x.find("WM_NAME(STRING) = \"QUILD Client\"\n"), std::string::npos) << x;
    EXPECT_NE(x.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n"), std::string::npos) << x;
    EXPECT_NE(x.find("WM_TRANSIENT_FOR(WINDOW): window id # " + main_id + "\n"), std::string::npos) << x;
}

namespace {

// On the sign-in screen: counts the page's right and left clicks and names, stage by stage, a
// place on the background and then the e-mail field for the test to right-click; the last stage
// waits for a left click of the test's.
constexpr const char* kContextMenuScript = R"JS(
let right = 0;
document.addEventListener('contextmenu', () => { document.body.dataset.rightClicks = String(++right); });
document.addEventListener('mousedown', (e) => { if (e.button === 0) document.body.dataset.leftClicked = ''; });
const field = document.getElementById('login-email').getBoundingClientRect();
const last = "return JSON.stringify({ waitFor: location.pathname, until: 'body[data-left-clicked]' });";
const inField = 'return JSON.stringify({ waitFor: location.pathname, until: \'body[data-right-clicks="2"]\', click: [' +
  Math.round(field.x + 24) + ', ' + Math.round(field.y + field.height / 2) + '], next: ' + JSON.stringify(last) + ' });';
return JSON.stringify({ waitFor: location.pathname, until: 'body[data-right-clicks="1"]', click: [100, 100],
  next: inField });
)JS";

}  // namespace

TEST_F(ShellWindow, RightClickOpensNoBrowserMenuAndTextFieldsKeepTheirEditingEntries) {
    std::ofstream(tmp_ / "menu.js") << kContextMenuScript;
    // Right-click on the background, then in the e-mail field; the popup menus on the display are
    // listed after each; Escape closes the field's menu and a left click ends the check.
    run_driven("QUILD_SELF_TEST=" + tmp_.string() + "/shots QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "menu.js").string(),
               R"SH(
set -- $(wait_line SELF-TEST-CLICK 1)
m=$(main_window)
xdotool mousemove --window "$m" --sync "$2" "$3" click 3
set -- $(wait_line SELF-TEST-CLICK 2)
popup_menus >$T/menus-background.txt
xdotool mousemove --window "$m" --sync "$2" "$3" click 3
until [ -n "$(popup_menus)" ] || ! running; do sleep 0.1; done
popup_menus >$T/menus-field.txt
xdotool key Escape
until [ -z "$(popup_menus)" ] || ! running; do sleep 0.1; done
xdotool mousemove --window "$m" --sync 100 100 click 1
)SH");
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    const json& menus = report["contextMenus"];
    ASSERT_EQ(menus.size(), 2u) << menus.dump();
    auto has = [](const json& list, const char* name) { return std::ranges::find(list, json(name)) != list.end(); };
    // The page background: the browser's navigation entries dropped, nothing left, no menu.
    EXPECT_EQ(menus[0]["shown"], json::array()) << menus[0];
    EXPECT_TRUE(has(menus[0]["dropped"], "reload") && has(menus[0]["dropped"], "back")) << menus[0];
    EXPECT_EQ(read_file(tmp_ / "menus-background.txt"), "");
    // The text field: the editing entries, and only those, in a menu on the display.
    EXPECT_EQ(menus[1]["shown"], json::array({"cut", "copy", "paste", "delete", "select-all"})) << menus[1];
    EXPECT_NE(read_file(tmp_ / "menus-field.txt"), "");
}

namespace {

// On the sign-in screen: asks for an address in a new window (it goes to the desktop) and names
// the e-mail field for the test to click; waits until something is pasted into the field and
// writes what was.
constexpr const char* kOpenFailureScript = R"JS(
const field = document.getElementById('login-email');
field.addEventListener('input', () => {
  const out = document.createElement('p');
  out.textContent = 'pasted ' + field.value;
  document.body.append(out);
  document.body.dataset.pasted = '';
});
window.open('https://example.com/api/audit/export/csv?search=R%26D%20rep', '_blank');
const r = field.getBoundingClientRect();
return JSON.stringify({ waitFor: location.pathname, until: 'body[data-pasted]',
  click: [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] });
)JS";

}  // namespace

TEST_F(ShellWindow, AnAddressTheDesktopCannotOpenIsShownInADialogToCopy) {
    // No application of the desktop handles web addresses here (no desktop files at all), and the
    // address really is handed to the desktop.
    fs::create_directories(tmp_ / "no-applications");
    std::ofstream(tmp_ / "open.js") << kOpenFailureScript;
    const std::string address = "https://example.com/api/audit/export/csv?search=R%26D%20rep";
    // The address is copied from the dialog with Ctrl+C, the dialog closed with a click on Close,
    // and the address pasted into the page's e-mail field with Ctrl+V.
    run_driven("XDG_DATA_DIRS=" + (tmp_ / "no-applications").string() + " QUILD_SELF_TEST_DESKTOP_OPEN=1 QUILD_SELF_TEST=" +
                   tmp_.string() + "/shots QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "open.js").string(),
               R"SH(
set -- $(button 1 Close)
d=$(dialog_window)
{ printf 'main 0x%x\n' "$(main_window)"; xprop -id "$d" WM_NAME WM_TRANSIENT_FOR; } >$T/dialog.txt
xdotool windowfocus --sync "$d" key ctrl+c
xdotool mousemove --sync "$1" "$2" click 1
set -- $(wait_line SELF-TEST-CLICK 1)
m=$(main_window)
xdotool mousemove --window "$m" --sync "$2" "$3" click 1
xdotool windowfocus --sync "$m" key ctrl+v
)SH");
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("probe")) << report.dump();
    EXPECT_EQ(report["externalOpens"], json::array({address}));
    EXPECT_EQ(read_file(tmp_ / "err.txt"), "Failed to open the address in the browser: Operation not supported\n");

    ASSERT_EQ(report["dialogs"].size(), 1u) << report["dialogs"].dump();
    const json& d = report["dialogs"][0];
    EXPECT_EQ(d["kind"], "open-failure");
    EXPECT_EQ(d["title"], "QUILD Client");
    EXPECT_EQ(d["transientFor"], "QUILD Client Dashboard");
    EXPECT_EQ(d["modal"], true);
    EXPECT_EQ(d["text"], "The address could not be opened in your web browser.");
    EXPECT_EQ(d["hint"], "Copy it and open it in your browser:");
    // The address in a read-only field, selected when the dialog opens.
    EXPECT_EQ(d["address"], address);
    EXPECT_EQ(d["addressEditable"], false);
    EXPECT_EQ(d["addressSelected"], true);
    const std::string x = read_file(tmp_ / "dialog.txt");
    const std::string main_id = x.substr(5, x.find('\n') - 5);
    EXPECT_NE(x.find("WM_NAME(STRING) = \"QUILD Client\"\n"), std::string::npos) << x;
    EXPECT_NE(x.find("WM_TRANSIENT_FOR(WINDOW): window id # " + main_id + "\n"), std::string::npos) << x;
    // What was copied from the dialog is the address.
    EXPECT_NE(report["probe"]["text"].get<std::string>().find("pasted " + address), std::string::npos)
        << report["probe"]["text"];
}

TEST_F(ShellWindow, EmojiInThePageShowInColour) {
    // A heading as the support screen shows it after a request, in black type: a colour emoji
    // font draws the check mark green.
    const fs::path shots = fs::path(QUILD_TEST_ARTIFACT_DIR) / "shell-emoji";
    fs::remove_all(shots);
    std::ofstream(tmp_ / "emoji.js") << R"JS(
const h = document.createElement('h2');
h.style.cssText = 'position: fixed; left: 20px; top: 20px; margin: 0; font-size: 48px; color: #000';
h.textContent = '✅ Request Sent!';
document.body.append(h);
const range = document.createRange();
range.setStart(h.firstChild, 0);
range.setEnd(h.firstChild, 1);
const r = range.getBoundingClientRect();
return JSON.stringify({ waitFor: location.pathname, box: { x: Math.floor(r.x), y: Math.floor(r.y),
  width: Math.ceil(r.width), height: Math.ceil(r.height) } });
)JS";
    run_in_xvfb(user_env() + " QUILD_SELF_TEST=" + shots.string() + " QUILD_SELF_TEST_SCRIPT=" + (tmp_ / "emoji.js").string());
    ASSERT_EQ(program_status(), 0) << read_file(tmp_ / "out.txt") << read_file(tmp_ / "err.txt");
    const json report = self_test_report();
    ASSERT_TRUE(report.contains("script")) << report.dump();
    const json& box = report["script"]["box"];
    with_image(shots / "window.png", [&](int width, int height, auto pixel) {
        const int bx = box["x"], by = box["y"], bw = box["width"], bh = box["height"];
        ASSERT_TRUE(bw > 20 && bh > 20 && bx + bw <= width && by + bh <= height) << box;
        int green = 0;
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) {
                const int p = pixel(x, y), r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
                green += g > 120 && g > r + 40 && g > b + 40;
            }
        EXPECT_GT(green, bw * bh / 4) << "the check mark at " << box << " is not drawn in colour";
    });
}
