// A fresh directory for a test's files, removed with everything in it.
#pragma once

#include <string>
#include <string_view>

class temp_dir {
public:
    /// Made in parent, or in the system's directory for temporary files when it is empty.
    explicit temp_dir(const std::string& parent = {});
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    /// path()/name
    std::string at(std::string_view name) const;
    /// Writes bytes to path()/name, returning the whole path.
    std::string write(std::string_view name, std::string_view bytes) const;
    /// The bytes of path()/name; "<missing>" when it cannot be read.
    std::string read(std::string_view name) const;

private:
    std::string path_;
};
