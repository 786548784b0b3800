/*
 * Adds this program's settings to the framework's: the skin, the view, the scan options and the
 * main window rectangle, kept in a second store. The base constructor gets the program name with a
 * trailing "64" removed, while FOwnAppName keeps the full name, so SaveSetting and LoadSetting
 * first run the base version and then open the second store. LoadSetting brings each value into
 * range: the skin and zoom are bounded, the cluster size is rounded down to a power of two, the
 * code page is checked against a fixed list, and the window rectangle is fitted to the current
 * screens. GetScanOptionsStruct copies the scan values into the engine's record.
 */
#include "app/settings/Setting.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/settings/AppLang.h"

namespace {

// All 32 bits set, the true value for the engine record's Boolean fields.
constexpr uint32_t kTrue = 0xFFFFFFFFu;

// Maps a bool to kTrue or 0 for the engine record.
uint32_t Bool32(bool value)
{
    return value ? kTrue : 0;
}

}  // namespace

const QList<int>& CodePageNumbers()
{
    // A function-local static, built once on the first call; callers get a reference to the same
    // list.
    static const QList<int> numbers = {
        0, 1, 37, 437, 500, 708, 709, 710, 720, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865,
        866, 869, 870, 874, 875, 932, 936, 949, 950, 1026, 1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147,
        1148, 1149, 1200, 1201, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 1361, 10000, 10001, 10002,
        10003, 10004, 10005, 10006, 10007, 10008, 10010, 10017, 10021, 10029, 10079, 10081, 10082, 12000, 12001,
        20000, 20001, 20002, 20003, 20004, 20005, 20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277,
        20278, 20280, 20284, 20285, 20290, 20297, 20420, 20423, 20424, 20833, 20838, 20866, 20871, 20880, 20905,
        20924, 20932, 20936, 20949, 21025, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
        28603, 28605, 29001, 38598, 50220, 50221, 50222, 50225, 50227, 50229, 50930, 50931, 50933, 50935, 50936,
        50937, 50939, 51932, 51936, 51949, 51950, 52936, 54936, 57002, 57003, 57004, 57005, 57006, 57007, 57008,
        57009, 57010, 57011, 65000, 65001};
    return numbers;
}

QRect FitRectToScreens(const QRect& rect, const QList<QRect>& availableScreens)
{
    // A stored rectangle of all zeros, or a process without screens, gives a null rectangle, which
    // means the window's own default.
    if (rect.isNull() || rect.isEmpty() || availableScreens.isEmpty()) return {};
    // Starting from the first screen means a rectangle that overlaps no screen is placed on the
    // first one.
    QRect screen = availableScreens.first();
    qint64 best = 0;
    for (const QRect& s : availableScreens) {
        const QRect overlap = s.intersected(rect);
        // The area is computed in 64 bits so large widths and heights cannot overflow; the strict
        // > below lets an earlier screen win a tie.
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    // The size is cut first so the moves below can always fit it. For example, (1800,100,800,600)
    // on screen (0,0,1920,1040) keeps 800x600, its right edge 2599 passes 1919, and it moves left
    // to x=1120.
    QRect out(rect.topLeft(), QSize(qMin(rect.width(), screen.width()), qMin(rect.height(), screen.height())));
    if (out.right() > screen.right()) out.moveRight(screen.right());
    if (out.bottom() > screen.bottom()) out.moveBottom(screen.bottom());
    // Left and top are checked last, so they win if the size still exceeded the screen.
    if (out.left() < screen.left()) out.moveLeft(screen.left());
    if (out.top() < screen.top()) out.moveTop(screen.top());
    return out;
}

TSetting::TSetting() : TSetting(ProgramBaseName(false)) {}

// For example, "Tool64" gives base store "Tool" and own store "Tool64"; a name without "64" uses
// the same store for both.
TSetting::TSetting(const QString& programName)
    : TMOLVSetting(programName.endsWith(QStringLiteral("64")) ? programName.chopped(2) : programName)
    , FOwnAppName(programName)
{
}

void TSetting::SaveSetting()
{
    // The base writes and syncs its own store; the two stores are synced separately.
    TMOLVSetting::SaveSetting();
    auto store = OpenStore(FOwnAppName);
    store->setValue(QStringLiteral("SkinIndex"), SkinIndex);
    store->setValue(QStringLiteral("ZoomRate"), ZoomRate);
    store->setValue(QStringLiteral("DetailsView"), DetailsView ? 1 : 0);
    store->setValue(QStringLiteral("PreviewPane"), PreviewPaneVisible ? 1 : 0);
    store->setValue(QStringLiteral("SecPerCluster"), SecPerCluster);
    store->setValue(QStringLiteral("ReparseCount"), ReparseCount);
    store->setValue(QStringLiteral("CodePage"), CodePage);
    store->setValue(QStringLiteral("FastScan"), FastScan ? 1 : 0);
    store->setValue(QStringLiteral("CollectDeletedFile"), CollectDeletedFile ? 1 : 0);
    store->setValue(QStringLiteral("CollectDeletedDirectory"), CollectDeletedDirectory ? 1 : 0);
    store->setValue(QStringLiteral("CollectLostFoundFile"), CollectLostFoundFile ? 1 : 0);
    store->setValue(QStringLiteral("CollectEmbeddedFile"), CollectEmbeddedFile ? 1 : 0);
    store->setValue(QStringLiteral("CollectAllOtherTypeFile"), CollectAllOtherTypeFile ? 1 : 0);
    store->setValue(QStringLiteral("SkipAnalyzedSectors"), SkipAnalyzedSectors ? 1 : 0);
    store->setValue(QStringLiteral("FixIncorrectFileExt"), FixIncorrectFileExt ? 1 : 0);
    store->setValue(QStringLiteral("RecoveryDirectory"), RecoveryDirectory);
    // A null or invalid rectangle writes nothing, so the previously stored placement stays.
    if (WindowRect.isValid()) {
        store->setValue(QStringLiteral("WindowLeft"), WindowRect.left());
        store->setValue(QStringLiteral("WindowTop"), WindowRect.top());
        store->setValue(QStringLiteral("WindowWidth"), WindowRect.width());
        store->setValue(QStringLiteral("WindowHeight"), WindowRect.height());
    }
    store->sync();
}

void TSetting::LoadSetting()
{
    TMOLVSetting::LoadSetting();
    auto store = OpenStore(FOwnAppName);
    SkinIndex = ReadInteger(*store, QStringLiteral("SkinIndex"), 0);
    // An out-of-range skin resets to 0 rather than being clamped.
    if (SkinIndex < 0 || SkinIndex >= kSkinCount) SkinIndex = 0;
    // Clamped to 1..8: 0 becomes 1, 12 becomes 8.
    ZoomRate = qBound(1, ReadInteger(*store, QStringLiteral("ZoomRate"), 5), 8);
    DetailsView = ReadBool(*store, QStringLiteral("DetailsView"), false);
    PreviewPaneVisible = ReadBool(*store, QStringLiteral("PreviewPane"), false);
    SecPerCluster = qBound(kMinSecPerCluster, ReadInteger(*store, QStringLiteral("SecPerCluster"), 8), kMaxSecPerCluster);
    // Clusters hold a power of two of sectors: another count settles to the power of two below it.
    while ((SecPerCluster & (SecPerCluster - 1)) != 0) SecPerCluster &= SecPerCluster - 1;
    // Clamped to 0..1000.
    ReparseCount = qBound(kMinReparseCount, ReadInteger(*store, QStringLiteral("ReparseCount"), 20), kMaxReparseCount);
    CodePage = ReadInteger(*store, QStringLiteral("CodePage"), 0);
    // Any number not in the list becomes 0, the system default.
    if (!CodePageNumbers().contains(CodePage)) CodePage = 0;
    FastScan = ReadBool(*store, QStringLiteral("FastScan"), true);
    CollectDeletedFile = ReadBool(*store, QStringLiteral("CollectDeletedFile"), true);
    CollectDeletedDirectory = ReadBool(*store, QStringLiteral("CollectDeletedDirectory"), true);
    CollectLostFoundFile = ReadBool(*store, QStringLiteral("CollectLostFoundFile"), true);
    CollectEmbeddedFile = ReadBool(*store, QStringLiteral("CollectEmbeddedFile"), true);
    CollectAllOtherTypeFile = ReadBool(*store, QStringLiteral("CollectAllOtherTypeFile"), true);
    SkipAnalyzedSectors = ReadBool(*store, QStringLiteral("SkipAnalyzedSectors"), true);
    FixIncorrectFileExt = ReadBool(*store, QStringLiteral("FixIncorrectFileExt"), true);
    RecoveryDirectory = ReadString(*store, QStringLiteral("RecoveryDirectory"), QString());

    // Missing keys read as 0, giving an empty rectangle that FitRectToScreens turns into a null
    // one.
    const QRect stored(ReadInteger(*store, QStringLiteral("WindowLeft"), 0),
                       ReadInteger(*store, QStringLiteral("WindowTop"), 0),
                       ReadInteger(*store, QStringLiteral("WindowWidth"), 0),
                       ReadInteger(*store, QStringLiteral("WindowHeight"), 0));
    QList<QRect> screens;
    // Screens are queried only when the application object is a QGuiApplication; otherwise the
    // list stays empty and the rectangle becomes null.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    WindowRect = FitRectToScreens(stored, screens);
}

void TSetting::GetScanOptionsStruct(TScanOptionsStruct& options) const
{
    // The load step keeps these three values non-negative, so the unsigned casts do not wrap for
    // loaded values.
    options.dwSecPerCluster = static_cast<uint32_t>(SecPerCluster);
    options.dwReparseCount = static_cast<uint32_t>(ReparseCount);
    options.dwCodePage = static_cast<uint32_t>(CodePage);
    // Each flag goes through Bool32, so the engine sees 0xFFFFFFFF or 0.
    options.bFastScan = Bool32(FastScan);
    options.bCollectDeletedFile = Bool32(CollectDeletedFile);
    options.bCollectDeletedDirectory = Bool32(CollectDeletedDirectory);
    options.bCollectLostFoundFile = Bool32(CollectLostFoundFile);
    options.bCollectEmbeddedFile = Bool32(CollectEmbeddedFile);
    options.bCollectAllOtherTypeFile = Bool32(CollectAllOtherTypeFile);
    options.bSkipAnalyzedSectors = Bool32(SkipAnalyzedSectors);
    options.bFixIncorrectFileExt = Bool32(FixIncorrectFileExt);
}
