#include "app/thumbnails/PreviewConverter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The helper is started with posix_spawn and driven by one poll loop on this thread rather than by QProcess:
// the caller is a worker thread without an event loop, a conversion must end at a deadline that covers
// feeding the input, reading the output and the helper's exit alike, and the helper must inherit none of
// the program's descriptors (an open device or image among them) - the spawn closes every descriptor above
// standard error in the child. Nothing here is shared between calls, so conversions run in parallel.

namespace {

constexpr const char* kHelperName = "kvt-preview";
// Of the helper's standard error, only the start is kept for the failure text; the rest is drained.
constexpr size_t kMaxErrorText = 1024;
constexpr size_t kChunk = 64 * 1024;

// One owned file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    void Reset(int fd)
    {
        Close();
        FFd = fd;
    }
    void Close()
    {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

// A started helper: killed and reaped when it is left before it has been waited for, so no path out of a
// conversion leaves a running helper or a zombie behind.
class TChild {
public:
    explicit TChild(pid_t pid) : FPid(pid) {}
    ~TChild()
    {
        if (FPid > 0) KillAndReap();
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    void KillAndReap()
    {
        if (FPid <= 0) return;
        // The helper leads a process group of its own: anything it started goes with it.
        ::kill(-FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }

    // The exit status once the helper has ended; nullopt while it runs. A lost status (-1) counts as failure.
    std::optional<int> TryReap()
    {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(FPid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return std::nullopt;
        FPid = -1;
        if (r < 0) return -1;
        return status;
    }

private:
    pid_t FPid;
};

bool SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The type argument for the helper: the source's lower-cased extension, letters and digits only.
QString SourceType(const QString& source)
{
    const QString suffix = QFileInfo(source).suffix().toLower();
    if (suffix.isEmpty() || suffix.size() > 8) return {};
    for (const QChar c : suffix)
        if (!(c.isDigit() || (c >= u'a' && c <= u'z'))) return {};
    return suffix;
}

std::string HelperPath(const QString& helperPath)
{
    QString path = helperPath;
    if (path.isEmpty() && QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kHelperName);
        if (QFileInfo(beside).isExecutable()) path = beside;
    }
    if (path.isEmpty()) path = QStandardPaths::findExecutable(QLatin1String(kHelperName));
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable()) return {};
    return QFile::encodeName(info.absoluteFilePath()).toStdString();
}

}  // namespace

TPreviewConverter::TPreviewConverter(const QString& helperPath)
{
    FHelper = HelperPath(helperPath);
    if (FHelper.empty())
        FError = helperPath.isEmpty() ? QLatin1String(kHelperName) + QStringLiteral(" is neither beside the program nor on PATH")
                                      : helperPath + QStringLiteral(" is not an executable file");
}

QString TPreviewConverter::LastFailure() const
{
    std::lock_guard<std::mutex> lock(FFailureLock);
    return FLastFailure;
}

bool TPreviewConverter::Fail(const QString& why) const
{
    std::lock_guard<std::mutex> lock(FFailureLock);
    FLastFailure = why;
    return false;
}

bool TPreviewConverter::Convert(const QString& source, const QString& destination) const
{
    if (destination.isEmpty() || QFileInfo(destination).absoluteFilePath() == QFileInfo(source).absoluteFilePath())
        return Fail(QStringLiteral("no destination apart from the source"));
    // Whatever happens below, a failed conversion leaves no destination behind (an older one included).
    QFile::remove(destination);
    if (FHelper.empty()) return Fail(FError);
    const QString type = SourceType(source);
    if (type.isEmpty()) return Fail(QStringLiteral("no picture type in the name ") + source);

    // Non-blocking, so that a named pipe under a picture's name is refused instead of waiting for a writer
    // (reads of a regular file are not affected).
    TFd input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!input.IsOpen() || ::fstat(input.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(QStringLiteral("cannot read ") + source);
    if (st.st_size <= 0 || st.st_size > kMaxSourceBytes) return Fail(QStringLiteral("empty or too large: ") + source);
    const size_t sourceSize = size_t(st.st_size);

    // Standard input is a socket rather than a pipe so that feeding a helper that has already ended gives
    // EPIPE (MSG_NOSIGNAL) instead of a SIGPIPE that would end the program.
    int toChild[2], fromChild[2], errChild[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0)
        return Fail(QStringLiteral("socketpair failed"));
    TFd childIn(toChild[0]), feed(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return Fail(QStringLiteral("pipe failed"));
    TFd out(fromChild[0]), childOut(fromChild[1]);
    if (::pipe2(errChild, O_CLOEXEC) != 0) return Fail(QStringLiteral("pipe failed"));
    TFd err(errChild[0]), childErr(errChild[1]);
    if (!SetNonBlocking(feed.Get()) || !SetNonBlocking(out.Get()) || !SetNonBlocking(err.Get()))
        return Fail(QStringLiteral("fcntl failed"));
    ::shutdown(feed.Get(), SHUT_RD);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return Fail(QStringLiteral("posix_spawn failed"));
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Fail(QStringLiteral("posix_spawn failed"));
    }
    // dup2 clears close-on-exec on the copies at 0, 1 and 2; every other descriptor is closed.
    posix_spawn_file_actions_adddup2(&actions, childIn.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childErr.Get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The helper starts with no blocked signals and the default action for those that end it on a
    // limit (SIGXCPU, SIGXFSZ) or a closed pipe, whatever this thread and program have set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string typeArg = type.toStdString();
    const std::string sideArg = std::to_string(FMaxSide.load());
    std::vector<char*> argv{const_cast<char*>(FHelper.c_str()), const_cast<char*>("--type"),
                            const_cast<char*>(typeArg.c_str())};
    if (FMaxSide.load() > 0) {
        argv.push_back(const_cast<char*>("--max-side"));
        argv.push_back(const_cast<char*>(sideArg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, FHelper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return Fail(QStringLiteral("cannot start the helper: ") + QString::fromLocal8Bit(std::strerror(spawned)));
    TChild child(pid);
    childIn.Close();
    childOut.Close();
    childErr.Close();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeLimitMs.load());
    const auto remainingMs = [&deadline] {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? int(std::min<int64_t>(left.count(), 1000)) : 0;
    };
    std::vector<char> chunk(kChunk), buffer(kChunk);
    size_t chunkStart = 0, chunkEnd = 0, fed = 0;
    QByteArray png, errors;
    bool overflow = false, readFailed = false;

    // Every pass moves bytes, sees an end, or waits at most until the deadline: the deadline bounds the loop.
    while (feed.IsOpen() || out.IsOpen() || err.IsOpen()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            child.KillAndReap();
            return Fail(QStringLiteral("the helper overran its time limit on ") + source);
        }
        if (feed.IsOpen() && chunkStart == chunkEnd) {
            // The next piece of the source; its checked length bounds what is fed.
            const size_t want = std::min(kChunk, sourceSize - fed);
            ssize_t n = 0;
            if (want > 0) {
                do {
                    n = ::read(input.Get(), chunk.data(), want);
                } while (n < 0 && errno == EINTR);
            }
            if (n < 0) readFailed = true;
            if (n <= 0) {
                feed.Close();  // end of input for the helper
            } else {
                chunkStart = 0;
                chunkEnd = size_t(n);
                fed += size_t(n);
            }
        }
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        const auto watch = [&](const TFd& fd, short events) {
            if (fd.IsOpen()) fds[count++] = pollfd{fd.Get(), events, 0};
        };
        watch(feed, POLLOUT);
        watch(out, POLLIN);
        watch(err, POLLIN);
        if (count == 0) break;
        const int ready = ::poll(fds.data(), count, remainingMs());
        if (ready < 0 && errno != EINTR) {
            child.KillAndReap();
            return Fail(QStringLiteral("poll failed"));
        }
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            if (fd == feed.Get()) {
                const ssize_t n = ::send(fd, chunk.data() + chunkStart, chunkEnd - chunkStart, MSG_NOSIGNAL);
                if (n > 0) chunkStart += size_t(n);
                // The helper stopped reading (it refused the input or ended): nothing more to give it.
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) feed.Close();
                continue;
            }
            const bool isOut = fd == out.Get();
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                QByteArray& sink = isOut ? png : errors;
                const size_t limit = isOut ? kMaxOutputBytes : kMaxErrorText;
                const size_t room = limit - std::min(limit, size_t(sink.size()));
                sink.append(buffer.data(), qsizetype(std::min(room, size_t(n))));
                if (isOut && size_t(n) > room) overflow = true;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                (isOut ? out : err).Close();
            }
        }
        if (overflow) {
            child.KillAndReap();
            return Fail(QStringLiteral("the helper wrote more than 64 MiB for ") + source);
        }
    }

    // Both outputs have ended: the helper is ending; it still has until the deadline to do so.
    std::optional<int> status;
    for (;;) {
        status = child.TryReap();
        if (status) break;
        const int wait = remainingMs();
        if (wait <= 0) {
            child.KillAndReap();
            return Fail(QStringLiteral("the helper overran its time limit on ") + source);
        }
        ::poll(nullptr, 0, std::min(wait, 5));
    }
    const QString helperSays = QString::fromUtf8(errors).trimmed();
    if (readFailed) return Fail(QStringLiteral("cannot read ") + source);
    if (*status < 0 || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        const QString how = *status < 0            ? QStringLiteral("exit status lost")
                            : WIFSIGNALED(*status) ? QStringLiteral("killed by signal %1").arg(WTERMSIG(*status))
                                                   : QStringLiteral("exit status %1").arg(WEXITSTATUS(*status));
        return Fail(QStringLiteral("%1 did not convert (%2): %3").arg(source, how, helperSays));
    }
    static const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(kPngSignature)) return Fail(QStringLiteral("the helper wrote no PNG for ") + source);

    // Written under a temporary name and renamed: a reader never sees half a picture.
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        file.cancelWriting();
        QFile::remove(destination);
        return Fail(QStringLiteral("cannot write ") + destination);
    }
    return true;
}
