// Reading an upload's arguments: the file as a JSON array of byte numbers, parsed by the
// compact command-argument parser and read into DocumentInput, against nlohmann's plain parse
// of the same text (the baseline). Prints times, peak memory growth and the ratio.
//   bench-upload_args [--quick] [MiB]
#include "core/args_json.hpp"
#include "core/json_forms.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) mib = 0;
        else mib = static_cast<std::size_t>(std::atoi(argv[i]));
    }
    const std::size_t size = mib == 0 ? 64 * 1024 : mib * 1024 * 1024;
    std::string text =
        R"({"cmd":"upload_document","args":{"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_type":"t","category":"other","file_content":[)";
    for (std::size_t i = 0; i < size; ++i) {
        if (i) text += ',';
        text += std::to_string((i * 7919) % 256);
    }
    text += "]}}}";

    auto t0 = std::chrono::steady_clock::now();
    double baseline;
    {
        auto j = nlohmann::json::parse(text);
        auto r = json_forms::read_document_input(j["args"]["input"]);
        baseline = seconds_since(t0);
        if (!r || r->file_content.size() != size) return 1;
    }
    t0 = std::chrono::steady_clock::now();
    double compact;
    {
        auto j = args_json::parse(text);
        if (!j) return 1;
        auto r = json_forms::read_document_input((*j)["args"]["input"]);
        compact = seconds_since(t0);
        if (!r || r->file_content.size() != size) return 1;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("upload of %zu bytes (%zu MB of JSON): plain parse %.3f s, compact parse %.3f s, ratio %.2f (peak RSS %ld MB)\n", size,
                text.size() >> 20, baseline, compact, compact / baseline, u.ru_maxrss / 1024);
    return 0;
}
