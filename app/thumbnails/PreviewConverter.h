// Picture conversion for previews in a helper process (kvt-preview beside the program): the picture's bytes
// go to the helper's standard input, a PNG comes back on its standard output. A decoder that runs out of
// memory or time, hangs or crashes on a hostile file ends the helper, never the program; the helper is
// killed when it overruns the wall-clock limit. Without the helper pictures that need converting simply get
// no preview.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class TPreviewConverter {
public:
    // The helper at `helperPath`, or when empty kvt-preview in the running program's folder, then on PATH.
    explicit TPreviewConverter(const QString& helperPath = {});
    TPreviewConverter(const TPreviewConverter&) = delete;
    TPreviewConverter& operator=(const TPreviewConverter&) = delete;

    // True when the helper was found as an executable file.
    bool IsAvailable() const { return !FHelper.empty(); }
    // Why the helper is not available; empty when it is.
    QString ErrorString() const { return FError; }

    // Converts the picture `source` (its extension names its type: psd, tif, ...) into a PNG written to
    // `destination`, scaled down to fit the longest side (see SetMaxSide). False on any failure: then no
    // `destination` file exists. Safe to call from several threads at once, and needs no event loop.
    bool Convert(const QString& source, const QString& destination) const;

    // The wall-clock time one conversion may take before the helper is killed (20 s unless set).
    void SetTimeLimit(std::chrono::milliseconds limit) { FTimeLimitMs = limit.count() > 0 ? limit.count() : 1; }
    // The longest side of the written picture (2048 unless set); 0 keeps the picture's own size.
    void SetMaxSide(int side) { FMaxSide = side > 0 ? side : 0; }

    // Why the last failed conversion failed (from any thread), for diagnostics.
    QString LastFailure() const;

    // Larger sources get no preview (the helper refuses them as well).
    static constexpr int64_t kMaxSourceBytes = int64_t(512) << 20;
    // A PNG preview is never near this; a helper that writes more is stopped.
    static constexpr size_t kMaxOutputBytes = size_t(64) << 20;

private:
    bool Fail(const QString& why) const;

    std::string FHelper;  // the helper's absolute path, in the file system's encoding; empty when not found
    QString FError;
    std::atomic<int64_t> FTimeLimitMs{20000};
    std::atomic<int> FMaxSide{2048};
    mutable std::mutex FFailureLock;
    mutable QString FLastFailure;
};
