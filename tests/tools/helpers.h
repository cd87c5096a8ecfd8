// Helpers shared by the tools tests.
#pragma once

#include <string>
#include <vector>

namespace toolstest {

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);  // "" when missing
bool file_exists(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);

// Runs a shell command line; returns its exit status, its standard output
// and error in *output (merged).
int run_shell(const std::string& command, std::string* output);

// Single-quoted for the shell.
std::string quoted(const std::string& text);

std::string fixture_include_dir();  // tests/tools/fixtures/include

}  // namespace toolstest
