#pragma once
// Where the application keeps its data: the application data directory, the database file name
// (the file lives in "<base_dir>/data/") and the files directory below base_dir.
#include <filesystem>
#include <string>

struct StorageConfig {
    std::filesystem::path base_dir;
    std::string db_file_name = "quild-client.db";
    std::string files_dir = "data/files";
};
