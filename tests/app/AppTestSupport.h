// Helpers of the program's tests: scratch folders and running the real tools that make test media.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace apptest {

// Runs a shell command; a missing tool or a failure fails the test loudly.
inline void RunTool(const std::string& command)
{
    const int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << "command failed: " << command;
}

inline void RequireTool(const char* path)
{
    ASSERT_TRUE(QFile::exists(QString::fromUtf8(path))) << path << " is missing: run scripts/install-deps";
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline std::string Q(const QString& s)
{
    return "'" + s.toStdString() + "'";
}

}  // namespace apptest
