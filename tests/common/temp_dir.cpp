// Temporary directories for the tests, removed with everything in them.
#include "temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

temp_dir::temp_dir(const std::string& parent) {
    std::random_device rd;
    const fs::path in = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
    for (int i = 0; i < 100; ++i) {
        auto p = in / ("pcdconv-test-" + std::to_string(rd()));
        // False means the directory already exists, so a name in use costs one more draw; other
        // failures, such as a missing parent, throw at once.
        if (fs::create_directory(p)) {
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string temp_dir::at(std::string_view name) const { return (fs::path(path_) / name).string(); }

std::string temp_dir::write(std::string_view name, std::string_view bytes) const {
    std::string p = at(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing here brings out errors the stream's destructor would swallow; a failed open is
    // caught too, since the stream stays failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string temp_dir::read(std::string_view name) const {
    std::ifstream in(at(name), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    // An empty file sets only s's failbit, so the result is still "".
    s << in.rdbuf();
    return s.str();
}
