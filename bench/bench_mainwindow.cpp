// The main window while a large disk's scan reports 100,000 found files: a producer thread hands each
// record to the user-interface thread and waits, as the scan thread does with the engine's events, while
// the window is shown with the receiving folder selected. Measured: the longest stretch the
// user-interface thread spends without returning to its event loop (a "frame": a 10 ms timer shows every
// gap), the insert batches, the wall time, and the memory each item costs. Run once in the icon view and
// once in the details view sorted by name. Goal: no frame over 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/mainwindow/MainFrm.h"

namespace {

constexpr int kItems = 100000;

long RssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;  // pages of 4 KiB
}

struct Result {
    double longestFrameMs = 0;
    double wallMs = 0;
    int insertBatches = 0;
    double bytesPerItem = 0;
};

Result Run(bool details)
{
    TMainForm form(QStringLiteral("KVTAppBench"));
    form.resize(1280, 800);
    form.SetViewDetails(details);
    form.show();
    if (details) form.lvFileDetails->sortByColumn(TFileListModel::colName, Qt::AscendingOrder);
    form.Tree().Reset(QStringLiteral("disk.img"));
    // The folder that receives every file is made by the first report and selected, so the list shows
    // the files as they arrive (the worst case: one folder of 100,000 files found by content).
    const std::u16string src = u"/dev/sdz";
    auto record = [&](int i, std::u16string& name) {
        name = u"\\MoreRecoveredFiles\\JPG\\FILE" + QString::number(i).rightJustified(6, u'0').toStdU16String() + u".JPG";
        TFileAttributesStruct r{};
        r.lpszSrcFile = src.c_str();
        r.lpszShortFileName = name.c_str();
        r.lpszLongFileName = name.c_str();
        r.uOffset = 0x100000ull + uint64_t(i) * 65536;
        r.AttributeData.dwFileAttributes = KVT_FILE_ATTRIBUTE_NORMAL;
        r.AttributeData.nFileSizeLow = 40000 + uint32_t(i % 9000) * 7;
        const uint64_t time = 133000000000000000ull + uint64_t(i) * 10000000ull;
        r.AttributeData.ftLastWriteTime = {uint32_t(time), uint32_t(time >> 32)};
        r.bIsDeleted = i % 5 == 0;
        r.dwRecoverableValue = 100;
        return r;
    };
    std::u16string firstName;
    const TFileAttributesStruct first = record(0, firstName);
    form.AddFoundItem(first);
    form.SelectFolderPath(QStringLiteral("MoreRecoveredFiles/JPG"));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    int batches = 0;
    QObject::connect(form.FileModel(), &QAbstractItemModel::rowsInserted, [&] { ++batches; });
    QElapsedTimer frame;
    double longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(frame.nsecsElapsed()) / 1e6 - 10);
        frame.restart();
    });

    const long rssBefore = RssKiB();
    QElapsedTimer wall;
    wall.start();
    frame.start();
    tick.start();
    bool done = false;
    QThread* producer = QThread::create([&] {
        for (int i = 1; i < kItems; ++i) {
            std::u16string name;
            const TFileAttributesStruct r = record(i, name);
            // The record lives on this thread's stack until the window has copied it, as the engine's do.
            QMetaObject::invokeMethod(&form, [&form, &r] { form.AddFoundItem(r); }, Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(&form, [&done] { done = true; }, Qt::QueuedConnection);
    });
    producer->start();
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    producer->wait();
    delete producer;
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    form.FileModel()->FlushInserts();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    tick.stop();
    const long rssAfter = RssKiB();

    Result result;
    result.longestFrameMs = longest;
    result.wallMs = wallMs;
    result.insertBatches = batches;
    result.bytesPerItem = double(rssAfter - rssBefore) * 1024 / kItems;
    if (form.FilterModel()->rowCount() != kItems) std::fprintf(stderr, "list shows %d rows\n", form.FilterModel()->rowCount());
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    // Each view runs in a process of its own, so that the memory of one run is not reused by the next.
    if (argc < 2) {
        int status = 0;
        for (const char* view : {"icons", "details"}) {
            const std::string command = std::string("'") + argv[0] + "' " + view;
            if (std::system(command.c_str()) != 0) status = 1;
        }
        return status;
    }
    QApplication app(argc, argv);
    bool ok = true;
    {
        const bool details = std::string(argv[1]) == "details";
        const Result r = Run(details);
        std::printf("main window, %d found files into one shown folder, %s view: longest UI frame %.1f ms, "
                    "%d insert batches, %.0f ms in all (%.1f us per item), %.0f bytes per item\n",
                    kItems, details ? "details (sorted by name)" : "icon", r.longestFrameMs, r.insertBatches, r.wallMs,
                    r.wallMs * 1000 / kItems, r.bytesPerItem);
        if (r.longestFrameMs > 100) {
            std::printf("  FAIL: a frame took over 100 ms\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
