// A private message bus started by a test, and on it, when asked, the UDisks2 stand-in
// (tests/app/udisks_standin.py) serving image files as block devices. Both end with the object.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace apptest {

class PrivateBus {
public:
    PrivateBus()
    {
        FDaemon.setProgram(QStringLiteral("/usr/bin/dbus-daemon"));
        FDaemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                              QStringLiteral("--address=unix:path=") + FDir.filePath(QStringLiteral("bus"))});
        FDaemon.setProcessChannelMode(QProcess::SeparateChannels);
        FDaemon.start();
        if (!FDaemon.waitForStarted(10000)) return;
        while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(10000)) {
        }
        FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        Stop(FService);
        Stop(FDaemon);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus's address; empty when dbus-daemon could not start.
    const QString& Address() const { return FAddress; }

    // Starts the stand-in service: `devices` as "sdb1=/path/card.img", `refused` as kernel names whose
    // opening polkit denies. True once the service owns its name.
    bool StartUDisks(const QStringList& devices, const QStringList& refused = {})
    {
        QStringList arguments = {QStringLiteral(KVT_SOURCE_DIR "/tests/app/udisks_standin.py"), QStringLiteral("--address"),
                                 FAddress};
        for (const QString& d : devices) arguments << QStringLiteral("--device") << d;
        for (const QString& r : refused) arguments << QStringLiteral("--refuse") << r;
        FService.setProgram(QStringLiteral("/usr/bin/python3"));
        FService.setArguments(arguments);
        FService.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FService.start();
        if (!FService.waitForStarted(10000)) return false;
        while (!FService.canReadLine() && FService.waitForReadyRead(20000)) {
        }
        return FService.readLine().trimmed() == "ready";
    }

private:
    static void Stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir FDir;
    QProcess FDaemon;
    QProcess FService;
    QString FAddress;
};

}  // namespace apptest
