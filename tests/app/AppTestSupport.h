// Helpers of the program's tests: scratch folders and running the real tools that make test media.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <string>

namespace apptest {

// Runs a shell command; a missing tool or a failure fails the test loudly.
inline void RunTool(const std::string& command)
{
    const int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << "command failed: " << command;
}

// Handles events until `condition` holds; false when `timeoutMs` passed first. Qt's QTRY_ macros report a
// timeout to QtTest's own log, which a GoogleTest run never reads (the test would pass): the tests wait
// through this, and fail through GoogleTest.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The condition holds within the time, or the test stops here.
#define KVT_ASSERT_EVENTUALLY(condition, timeoutMs) \
    ASSERT_TRUE(::apptest::WaitUntil([&] { return static_cast<bool>(condition); }, timeoutMs)) << "never held: " #condition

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
