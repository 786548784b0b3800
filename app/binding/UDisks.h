// Opening a disk or partition that this user may not read, the way Linux desktops do it: the UDisks2 service
// (org.freedesktop.UDisks2 on the system bus) asks polkit whether the user may, prompting for a password
// when the policy wants one, and hands back a read-only descriptor of the device (Block.OpenForBackup).
// The engine then reads that descriptor as "/proc/self/fd/<n>".
#pragma once

#include <QDBusConnection>
#include <QString>

// A descriptor this side owns: closed when the owner goes or takes another.
class TOwnedFd {
public:
    TOwnedFd() = default;
    explicit TOwnedFd(int fd) : FFd(fd) {}
    ~TOwnedFd() { Reset(); }
    TOwnedFd(TOwnedFd&& other) noexcept : FFd(other.Release()) {}
    TOwnedFd& operator=(TOwnedFd&& other) noexcept;
    TOwnedFd(const TOwnedFd&) = delete;
    TOwnedFd& operator=(const TOwnedFd&) = delete;

    int Get() const { return FFd; }
    bool IsValid() const { return FFd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// The outcome of opening a device: a descriptor, or the reason there is none.
struct TUDisksOpenResult {
    TOwnedFd Fd;
    QString Error;
    // Polkit did not give the permission (refused, or its password prompt was dismissed or unavailable).
    bool Refused = false;
};

class TUDisks {
public:
    // The bus the service is looked for on: `busAddress` when given, else the address in the environment
    // variable KVT_UDISKS_BUS_ADDRESS when set (tests run a bus of their own), else the system bus.
    explicit TUDisks(const QString& busAddress = {});
    ~TUDisks();
    TUDisks(const TUDisks&) = delete;
    TUDisks& operator=(const TUDisks&) = delete;

    // True when the bus answers and the service runs there or can be started by it.
    bool IsAvailable() const;

    // Opens the device `deviceNode` ("/dev/sdb1") read-only through the service. While the service (and
    // polkit, and the user at its password prompt) decide, events of this thread are processed, so that
    // windows repaint; the call returns once the answer is in.
    TUDisksOpenResult OpenForBackup(const QString& deviceNode) const;

    // The object path the service gives the block device of kernel name `name` ("sdb1", "dm-0"): every
    // byte other than a letter, a digit or '_' is written as '_' and two hexadecimal digits.
    static QString BlockObjectPath(const QString& name);

    static constexpr const char* kService = "org.freedesktop.UDisks2";

private:
    // Declared first: the connection's initialiser names it.
    QString FConnectionName;  // of a private bus connection, which is closed with this object
    QDBusConnection FBus;
};

// The path the engine reads an open descriptor by: "/proc/self/fd/<n>".
QString DescriptorSourcePath(int fd);
