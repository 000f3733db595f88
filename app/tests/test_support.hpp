#pragma once
// Helpers for the application tests: temporary directories and an application handle whose
// data directory, key directory and settings documents belong to one test.
#include "core/app_state.hpp"
#include "core/settings_store.hpp"
#include "util/encoding.hpp"
#include "support/temp_dir.hpp"
#include "util/random.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace test_support {


// A new "run" of the application on the given directories: its own settings documents.
inline std::unique_ptr<core::App> make_app(const std::filesystem::path& root) {
    core::AppOptions o;
    o.data_dir = root / "data-home";
    o.secret_key_dir = root / "config-home";
    o.settings_registry = std::make_shared<settings::Registry>();
    return std::make_unique<core::App>(std::move(o));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace test_support
