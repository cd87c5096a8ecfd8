// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <string>

namespace testsupport {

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

// A shell script ("#!/bin/sh" and `body`) that anyone may run.
void write_script(const std::string& path, const std::string& body);

}  // namespace testsupport
