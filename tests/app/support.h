// Helpers shared by the dialog's test programs.
#pragma once

#include "tests/common/test_files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

using testsupport::TempDir;

// Makes `dir` the current working directory for the lifetime of the object;
// the previous one is restored afterwards.
class CurrentDir
{
public:
    explicit CurrentDir(const std::string& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

    bool ok() const { return ok_; }

private:
    QString previous_;
    bool ok_ = false;
};

// Stand-ins for make, semodule, audit2allow, audit2why, yum, dnf and apt-get
// in a temporary directory put first on PATH, so no real command runs. Each
// prints its own name and arguments as one line, then a line on standard
// error, and appends the first line to a call log; it exits with 2 where
// asked to fail, else with 0. make then creates each argument that ends in
// ".pp" as an empty file.
// Also provides `bigout`, which prints 3000 numbered lines (30000 bytes).
class FakeCommands
{
public:
    FakeCommands();
    ~FakeCommands();
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;

    bool ok() const { return ok_; }
    // The command lines the stand-ins saw since the last reset, in order.
    QStringList calls() const;
    void reset_calls() const;
    // The stand-ins named fail from now on (none: every one succeeds).
    void fail(const QStringList& names) const;
    // A folder holding only the stand-ins named, for a PATH of its own.
    QByteArray folder_with(const QStringList& names) const;

private:
    TempDir dir_;
    QByteArray previous_path_;
    bool ok_ = true;
};

// What a stand-in prints on both streams when run as `command_line`
// (its name, a blank and its arguments).
QByteArray fake_output(const QByteArray& command_line);

// What `bigout` prints.
QByteArray bigout_text();

// The whole files of testsupport, for Qt's strings.
QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& content);
