/*
 * Opens a block device read-only through the UDisks2 service over D-Bus. A TUDisks object talks to
 * a private bus at a given address or to the system bus, lists the service's block objects, and
 * picks the one whose Device property equals the requested node. It then calls OpenForBackup on
 * that object with interactive authorization allowed, waiting in a nested event loop. The
 * descriptor in the reply is duplicated with close-on-exec into a TOwnedFd, which closes it when
 * reset or destroyed, and is rejected when its access mode is write-only.
 */
#include "app/binding/UDisks.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFileInfo>
#include <QVariantMap>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// BlockObjectPath appends the escaped kernel name to this prefix.
constexpr const char* kBlockPathPrefix = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Questions about the device list are answered at once; opening waits for polkit and for the user typing a
// password at its prompt, which may take minutes.
constexpr int kQueryTimeoutMs = 25 * 1000;
constexpr int kOpenTimeoutMs = 10 * 60 * 1000;

QDBusConnection ConnectTo(const QString& address, QString& connectionName)
{
    // Each private connection gets its own name ("kvt-udisks-1", then "kvt-udisks-2"), so the
    // destructor disconnects only its own connection.
    static std::atomic<int> counter{0};
    // With no address the shared system bus is used and `connectionName` stays empty, so the
    // destructor leaves that bus alone.
    if (address.isEmpty()) return QDBusConnection::systemBus();
    connectionName = QStringLiteral("kvt-udisks-%1").arg(++counter);
    return QDBusConnection::connectToBus(address, connectionName);
}

// Sends `call` and waits for its answer while this thread's events go on.
QDBusMessage CallAndWait(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    // A call that has already finished, for example one that failed at once, is not waited on,
    // because its finished signal would not come again.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // Repaints and timers go on while user input waits, so no new action can start from the
        // window during the call; a timeout also ends the wait, with an error reply.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return watcher.reply();
}

QString ErrorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    // Falls back to the error name when the service sends no message text.
    return message.isEmpty() ? reply.errorName() : message;
}

// The device node the service names for the block object at `path` (its Block.Device property, a
// NUL-terminated byte string); empty when it does not say.
QString DeviceOfBlock(const QDBusConnection& bus, const QString& path)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(TUDisks::kService), path,
                                                      QString::fromLatin1(kPropertiesInterface), QStringLiteral("Get"));
    get << QString::fromLatin1(kBlockInterface) << QStringLiteral("Device");
    const QDBusMessage reply = CallAndWait(bus, get, kQueryTimeoutMs);
    // An error or timeout gives an empty node, which never equals a requested device, so that
    // candidate is just skipped.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    QByteArray bytes = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toByteArray();
    // The property carries a trailing NUL: "/dev/sdb1\0" becomes "/dev/sdb1".
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return QString::fromLocal8Bit(bytes);
}

}  // namespace

TOwnedFd& TOwnedFd::operator=(TOwnedFd&& other) noexcept
{
    // The self-move check keeps the descriptor open; otherwise the old descriptor is closed before
    // the other one's is taken over.
    if (this != &other) Reset(other.Release());
    return *this;
}

int TOwnedFd::Release()
{
    return std::exchange(FFd, -1);
}

void TOwnedFd::Reset(int fd)
{
    // Resetting to the descriptor already held does not close it.
    if (FFd >= 0 && FFd != fd) ::close(FFd);
    FFd = fd;
}

TUDisks::TUDisks(const QString& busAddress)
    : FBus(ConnectTo(busAddress.isEmpty() ? qEnvironmentVariable("KVT_UDISKS_BUS_ADDRESS") : busAddress,
                     FConnectionName))
{
}

TUDisks::~TUDisks()
{
    // An empty name means the system bus, which is not ours to disconnect.
    if (!FConnectionName.isEmpty()) QDBusConnection::disconnectFromBus(FConnectionName);
}

bool TUDisks::IsAvailable() const
{
    // The bus interface can be null even on a connected bus.
    if (!FBus.isConnected() || !FBus.interface()) return false;
    const QString service = QString::fromLatin1(kService);
    const QDBusReply<bool> running = FBus.interface()->isServiceRegistered(service);
    // The service counts as available when it is registered now or the bus can start it on demand.
    if (running.isValid() && running.value()) return true;
    const QDBusReply<QStringList> startable = FBus.interface()->activatableServiceNames();
    return startable.isValid() && startable.value().contains(service);
}

QString TUDisks::BlockObjectPath(const QString& name)
{
    QString escaped;
    for (const char c : name.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        // The test works on UTF-8 bytes, so each byte of a non-ASCII character gets its own
        // escape; "dm-0" gives "dm_2d0".
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '_')
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("_%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return QString::fromLatin1(kBlockPathPrefix) + escaped;
}

TUDisksOpenResult TUDisks::OpenForBackup(const QString& deviceNode) const
{
    TUDisksOpenResult result;
    if (!FBus.isConnected()) {
        result.Error = FBus.lastError().message();
        if (result.Error.isEmpty()) result.Error = QStringLiteral("no connection to the message bus");
        return result;
    }
    // The answer to OpenForBackup is a descriptor, so a bus that cannot carry one would make the
    // call useless.
    if (!(FBus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        result.Error = QStringLiteral("the message bus cannot pass file descriptors");
        return result;
    }

    // The block objects the service knows; the one named after the device comes first, and it is taken
    // only when the service says it is that device.
    QDBusMessage list = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kManagerPath),
                                                       QString::fromLatin1(kManagerInterface),
                                                       QStringLiteral("GetBlockDevices"));
    // The method takes an options dictionary; none are passed.
    list << QVariantMap();
    const QDBusMessage listed = CallAndWait(FBus, list, kQueryTimeoutMs);
    if (listed.type() != QDBusMessage::ReplyMessage || listed.arguments().isEmpty()) {
        result.Error = ErrorText(listed);
        return result;
    }
    QStringList candidates;
    // The reply is an array of object paths, read one by one.
    const QDBusArgument array = qvariant_cast<QDBusArgument>(listed.arguments().first());
    array.beginArray();
    while (!array.atEnd()) {
        QDBusObjectPath path;
        array >> path;
        candidates << path.path();
    }
    array.endArray();
    const QString named = BlockObjectPath(QFileInfo(deviceNode).fileName());
    // The path named after the device moves to the front, which usually makes the first property
    // query the match; removeAll adds nothing when the name is absent. "/dev/sdb1" puts the "sdb1"
    // path first.
    if (candidates.removeAll(named) > 0) candidates.prepend(named);

    QString block;
    for (const QString& candidate : std::as_const(candidates)) {
        // The whole node string is compared exactly, so the node must be spelled as the service
        // reports it.
        if (DeviceOfBlock(FBus, candidate) == deviceNode) {
            block = candidate;
            break;
        }
    }
    if (block.isEmpty()) {
        result.Error = QStringLiteral("%1 is not among the devices the UDisks service knows").arg(deviceNode);
        return result;
    }

    QDBusMessage open = QDBusMessage::createMethodCall(QString::fromLatin1(kService), block,
                                                       QString::fromLatin1(kBlockInterface), QStringLiteral("OpenForBackup"));
    open << QVariantMap();  // no options: polkit may ask the user
    // Lets polkit show its password prompt instead of refusing at once.
    open.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage opened = CallAndWait(FBus, open, kOpenTimeoutMs);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().isEmpty()) {
        result.Error = ErrorText(opened);
        // Only a not-authorized error name marks the result as refused; any other failure keeps
        // just the error text.
        result.Refused = opened.errorName().startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"));
        return result;
    }
    const QDBusUnixFileDescriptor handed = qvariant_cast<QDBusUnixFileDescriptor>(opened.arguments().first());
    if (!handed.isValid()) {
        result.Error = QStringLiteral("the UDisks service returned no file descriptor");
        return result;
    }
    // The handed descriptor belongs to the message; ours is a copy, never passed on to children.
    const int fd = ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // The errno text tells the user why duplication failed.
    if (fd < 0) {
        result.Error = QString::fromLocal8Bit(::strerror(errno));
        return result;
    }
    // Owned before the check, so a rejected descriptor is closed by Reset.
    result.Fd.Reset(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    // Read-only and read-write descriptors pass; write-only ones, or ones whose flags cannot be
    // read, are closed and reported.
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
        result.Fd.Reset();
        result.Error = QStringLiteral("the UDisks service returned a descriptor that cannot be read");
    }
    return result;
}

QString DescriptorSourcePath(int fd)
{
    // Descriptor 7 gives "/proc/self/fd/7", a Linux procfs path that opens the same device again.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}
