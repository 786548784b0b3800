/*
 * Presents one folder of the found-item tree as the rows of a table for the main window's list.
 * The rows are the folder's files, or its subfolders while it holds no files. The tree calls the
 * model as an observer. New rows are counted but announced later, in a timed batch run by
 * FlushInserts, so FShownRows can lag behind the folder's real size, and every row accessor is
 * bounded by it. data() serves display texts, raw sort keys, the filter's roles and thumbnails
 * built on demand: the workers extract a preview file, the cache decodes it, and the signals of
 * both repaint the affected row.
 */
#include "app/mainwindow/FileListModel.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QStyle>

#include <QTimer>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/settings/LangStrings.h"
#include "app/thumbnails/ImageMagick.h"

// Tries each group's extension list in table order and returns the first match; a name that
// matches none falls to tgOther. For example, "x.tiff" matches the fifth entry and gives tgTiff.
// Each list ends with ';', the form it is handed to IsFileExtInList in.
TFileTypeGroup FileTypeGroup(const QString& fileName)
{
    static const struct {
        const char* list;
        TFileTypeGroup group;
    } kGroups[] = {{".jpg;.jpeg;.jfif;.jpe;", tgJpeg}, {".png;", tgPng},         {".gif;", tgGif},
                   {".bmp;.dib;", tgBmp},               {".tif;.tiff;", tgTiff}, {".psd;", tgPsd}};
    for (const auto& g : kGroups)
        if (IsFileExtInList(fileName, g.list)) return g.group;
    return tgOther;
}

QString FileTypeGroupName(TFileTypeGroup group)
{
    // kNames is indexed by the enum value, so its order must follow tgJpeg to tgPsd. tgOther,
    // tgCount and negative values all get the localised "other" text.
    static const char* const kNames[] = {"JPEG", "PNG", "GIF", "BMP", "TIFF", "PSD"};
    return group >= 0 && group < tgOther ? QString::fromLatin1(kNames[group]) : SFileTypeOther;
}

namespace {

// A folder's path below the scanned source, with '/' as on this system.
QString FolderPath(const TDirItem& dir)
{
    QString path;
    // Climbs from the folder towards the root and prepends "/name" at each step. The root has no
    // parent and adds nothing, so root→DCIM→100 gives "/DCIM/100", and the root itself gives "/".
    for (const TDirItem* d = &dir; d && d->FParentItem; d = d->FParentItem) path = u'/' + d->GetName() + path;
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// File times count 100 ns steps since 1601-01-01 (UTC).
QString FileTimeText(uint64_t fileTime)
{
    // Zero means no time was recorded, and it gives an empty cell rather than a date in 1601.
    if (!fileTime) return {};
    // Dividing by 10000 turns 100 ns steps into milliseconds; subtracting the constant moves the
    // origin from 1601 to 1970, which fromMSecsSinceEpoch counts from.
    const qint64 msecs = static_cast<qint64>(fileTime / 10000) - 11644473600000LL;
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime(), QLocale::ShortFormat);
}

}  // namespace

bool IsPictureFileName(const QString& name)
{
    return IsFileExtInList(name, kPreviewExtensions);
}

TFileListModel::TFileListModel(TFoundItemTree* tree, TCacheManager* cache, TWorkers* workers, QObject* parent)
    : QAbstractTableModel(parent), FTree(tree), FCache(cache), FWorkers(workers)
{
    // Registering with the tree is what routes BeginInsert, StateChanged and the resets here; the
    // two connections repaint thumbnails as extraction and decoding finish.
    FTree->AddObserver(this);
    connect(FWorkers, &TWorkers::PreviewChanged, this, &TFileListModel::OnPreviewChanged);
    connect(FCache, &TCacheManager::ImageReady, this, &TFileListModel::OnImageReady);
}

TFileListModel::~TFileListModel()
{
    // The tree keeps plain observer pointers and calls each of them on every change, so it must
    // forget this model before the model is gone.
    FTree->RemoveObserver(this);
}

int TFileListModel::RowsOf(const TDirItem* dir) const
{
    if (!dir) return 0;
    // A folder with files counts its files, and one without counts its subfolders, the same choice
    // SetCurDirItem makes for FShowsFolders. Null counts zero.
    return static_cast<int>(dir->FFileItemList.empty() ? dir->FSubDirItemList.size() : dir->FFileItemList.size());
}

void TFileListModel::SetCurDirItem(TDirItem* dir)
{
    // Selecting the folder already shown sends no reset, so the views keep their selection and
    // scroll position.
    if (dir == FCurDirItem) return;
    beginResetModel();
    FCurDirItem = dir;
    // A folder with neither files nor subfolders shows folders and has zero rows. The switch to
    // files happens only in FlushInserts.
    FShowsFolders = dir && dir->FFileItemList.empty();
    FShownRows = RowsOf(dir);
    endResetModel();
}

void TFileListModel::FlushInserts()
{
    // Cleared first, so that any insert from now on schedules a new batch.
    FFlushScheduled = false;
    if (!FCurDirItem) return;
    if (FShowsFolders && !FCurDirItem->FFileItemList.empty()) {
        // The first file arrived in a folder that showed its subfolders: from now on it shows its files.
        beginResetModel();
        FShowsFolders = false;
        FShownRows = RowsOf(FCurDirItem);
        endResetModel();
        return;
    }
    const int rows = RowsOf(FCurDirItem);
    // For example, with 40 rows shown and 57 files now in the folder, rows 40 to 56 are announced
    // and FShownRows becomes 57. With nothing new, no signal is sent.
    if (rows <= FShownRows) return;
    beginInsertRows({}, FShownRows, rows - 1);
    FShownRows = rows;
    endInsertRows();
}

TFileItem* TFileListModel::FileAt(int row) const
{
    // Bounded by FShownRows, not by the list's size, so files found since the last batch stay out
    // of sight until they are announced.
    if (!FCurDirItem || FShowsFolders || row < 0 || row >= FShownRows) return nullptr;
    return FCurDirItem->FFileItemList[row].get();
}

TDirItem* TFileListModel::DirAt(int row) const
{
    if (!FCurDirItem || !FShowsFolders || row < 0 || row >= FShownRows) return nullptr;
    return FCurDirItem->FSubDirItemList[row].get();
}

void TFileListModel::SetThumbnailSize(int size)
{
    if (size == FThumbSize) return;
    FThumbSize = size;
    // Placeholders are drawn at a given size, so the cached ones are dropped. Only the name column
    // carries a decoration, so only that column is signalled.
    FPlaceholders.clear();
    if (rowCount() > 0) emit dataChanged(index(0, colName), index(rowCount() - 1, colName), {Qt::DecorationRole});
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    if (parent.isValid() || !FCurDirItem) return 0;
    return FShownRows;
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case colName:
        return SColumnName;
    case colSize:
        return SColumnSize;
    case colDate:
        return SColumnDate;
    case colType:
        return SColumnType;
    case colState:
        return SColumnState;
    case colCheck:
        return SColumnCheck;
    case colPath:
        return SColumnPath;
    }
    return {};
}

int TFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    if (index.column() >= colCount) return {};
    // DirAt gives null unless the model shows folders, so on file rows this falls through to the
    // file's data.
    if (const TDirItem* dir = DirAt(index.row())) return FolderData(*dir, index.column(), role);
    const TFileItem* item = FileAt(index.row());
    if (!item) return {};
    // Lets the filter tell file rows from folder rows; a file row still has to pass the type and
    // state tests.
    if (role == kFolderRole) return false;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colName:
            return item->GetName();
        case colSize:
            return FormatSize(item->FFileSize);
        case colDate:
            return FileTimeText(item->FLastWriteTime);
        case colType:
            return FileTypeGroupName(FileTypeGroup(item->GetName()));
        case colState:
            if (!item->FVerdict.isEmpty())
                return (item->FIsDeleted ? SStateDeleted : SStatePresent) + QStringLiteral(", ") + SStateIncomplete;
            return item->FIsDeleted ? SStateDeleted : SStatePresent;
        case colCheck:
            return item->FCheck;
        case colPath:
            // Works on a copy, so the item's stored path keeps its backslashes.
            return QString(item->FLongFileName).replace(u'\\', u'/');
        }
        return {};
    case kSortRole:
        switch (index.column()) {
        case colName:
            // Case-folded, so "b.jpg" and "B.JPG" have equal keys; the filter's lessThan then
            // keeps them in the order found.
            return item->GetName().toCaseFolded();
        case colSize:
            return QVariant::fromValue<qulonglong>(item->FFileSize);
        case colDate:
            return QVariant::fromValue<qulonglong>(item->FLastWriteTime);
        case colType:
            return static_cast<int>(FileTypeGroup(item->GetName()));
        case colState:
            // Deleted gives 0 and present gives 2, plus 1 when incomplete, so ascending order is:
            // deleted, deleted incomplete, present, present incomplete.
            return (item->FIsDeleted ? 0 : 2) + (item->FVerdict.isEmpty() ? 0 : 1);
        case colCheck:
            return item->FCheck;
        case colPath:
            return item->FLongFileName.toCaseFolded();
        }
        return {};
    case kTypeGroupRole:
        return static_cast<int>(FileTypeGroup(item->GetName()));
    case kDeletedRole:
        return item->FIsDeleted;
    case Qt::ToolTipRole:
    {
        QString tip = QString(item->FLongFileName).replace(u'\\', u'/');
        if (item->FIsDeleted) tip += QStringLiteral("\n") + SStateDeleted;
        // The engine's verdict, as it says it (in English, like its other messages).
        if (!item->FVerdict.isEmpty())
            tip += QStringLiteral("\n") + SStateIncomplete + QStringLiteral(": ") + item->FVerdict;
        else if (!item->FCheck.isEmpty())
            tip += QStringLiteral("\n") + SColumnCheck + QStringLiteral(": ") + item->FCheck;
        return tip;
    }
    case Qt::CheckStateRole:
        if (index.column() != colName) return {};
        // A file's check box has two states: anything but csCheckedNormal shows as unchecked.
        return item->FCheckState == csCheckedNormal ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        if (index.column() != colName) return {};
        // An icon, so that every view draws it at its own icon size (large in the grid, small in details). A
        // file that is less than whole carries a mark, so that it stands out among the others.
        {
            // This is either the scaled preview or the type placeholder.
            QPixmap pixmap = Thumbnail(index.row(), *item).value<QPixmap>();
            if (!item->FVerdict.isEmpty()) pixmap = WithIncompleteMark(pixmap);
            return QIcon(pixmap);
        }
    case kExtractingRole:
        // Asks the workers, by the file's offset, whether its preview is still being extracted.
        return FWorkers->PreviewPending(item->FOffset);
    case Qt::TextAlignmentRole:
        // Sizes are right-aligned, so their digits line up; every other column keeps the view's
        // default alignment.
        return index.column() == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TFileListModel::FolderData(const TDirItem& dir, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        // Subfolder rows fill only the name, type and path columns; the others stay empty.
        if (column == colName) return dir.GetName();
        if (column == colType) return SFileTypeFolder;
        if (column == colPath) return FolderPath(dir);
        return {};
    case kSortRole:
        // Other columns give no key, so those folder rows compare as Unordered in the filter's
        // lessThan and keep their row order.
        if (column == colName || column == colPath) return dir.GetName().toCaseFolded();
        return {};
    case kFolderRole:
        return true;
    case kDeletedRole:
        return false;
    case kTypeGroupRole:
        // Matches no chosen group, but filterAcceptsRow accepts folder rows before it tests the
        // group.
        return -1;
    case Qt::ToolTipRole:
        return FolderPath(dir) + u'\n' + FormatStr(SFolderFilesBelow, {dir.FFilesBelow});
    case Qt::CheckStateRole:
        if (column != colName) return {};
        // Unlike file rows, folders show a partly checked box while their children's states
        // differ.
        return dir.FCheckState == csCheckedNormal ? Qt::Checked
               : dir.FCheckState == csMixedNormal ? Qt::PartiallyChecked
                                                  : Qt::Unchecked;
    case Qt::DecorationRole:
        if (column != colName) return {};
        // Uses the theme's folder icon, or the style's standard one when the theme has none.
        return QIcon::fromTheme(QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    default:
        return {};
    }
}

QVariant TFileListModel::Thumbnail(int row, const TFileItem& item) const
{
    const QString extension = QFileInfo(item.GetName()).suffix();
    // A file that is not a picture gets its placeholder without asking the workers for anything.
    if (!IsPictureFileName(item.GetName())) return Placeholder(extension);
    // Asked for only because a view paints this row: the workers extract it once.
    QString preview;
    // AskPreview may start an extraction. Until the state is Ready, the placeholder stands, and
    // PreviewChanged repaints the row later.
    if (FWorkers->AskPreview(item.FSrcFile, item.FOffset, item.GetName(), &preview) != TPreviewState::Ready)
        return Placeholder(extension);
    QImage image;
    // The upper-cased absolute path is the key; OnImageReady rebuilds it the same way to match the
    // cache's answer.
    const QString key = QFileInfo(preview).absoluteFilePath().toUpper();
    const TLoadResult result = FCache->RequestImage(row, key, preview, &image);
    if (result == lrSuccess && !image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(image);
        // Only shrinks, keeping the aspect ratio: at size 256, a 1024×768 image becomes 256×192,
        // and a 100×80 image stays as it is.
        if (pixmap.width() > FThumbSize || pixmap.height() > FThumbSize)
            pixmap = pixmap.scaled(FThumbSize, FThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return pixmap;
    }
    // Any result other than not-loaded or loading is recorded as a failure, including a success
    // with a null image, so the preview is not asked for again.
    if (result != lrNotLoaded && result != lrLoading) FWorkers->MarkPreviewFailed(item.FOffset);
    return Placeholder(extension);
}

// An orange disc with an exclamation mark in the lower right corner of a copy of `pixmap`.
QPixmap TFileListModel::WithIncompleteMark(const QPixmap& pixmap)
{
    // A null pixmap is returned as it is, unmarked.
    if (pixmap.isNull()) return pixmap;
    QPixmap marked = pixmap;
    QPainter p(&marked);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc is 28% of the shorter edge, and at least 10 px: a 256×192 pixmap gives a side of
    // about 53.8, placed 1 px in from the lower-right corner.
    const qreal side = qMax<qreal>(10, qMin(marked.width(), marked.height()) * 0.28);
    const QRectF disc(marked.width() - side - 1, marked.height() - side - 1, side, side);
    p.setPen(QPen(Qt::white, qMax<qreal>(1, side / 12)));
    p.setBrush(QColor(0xe0, 0x7b, 0x00));
    p.drawEllipse(disc);
    QFont font = p.font();
    font.setBold(true);
    // The text is 72% of the disc's side, and at least 8 px.
    font.setPixelSize(qMax(8, static_cast<int>(side * 0.72)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, QStringLiteral("!"));
    return marked;
}

// A file without a thumbnail shows a page with its type on it, not a blank square.
QPixmap TFileListModel::Placeholder(const QString& extension) const
{
    // Keyed by the upper-cased extension, or "?" when there is none. The cache is cleared when the
    // size changes, so it holds one entry per type at the current size.
    const QString label = extension.isEmpty() ? QStringLiteral("?") : extension.toUpper();
    auto found = FPlaceholders.constFind(label);
    if (found != FPlaceholders.constEnd()) return *found;
    const int size = FThumbSize;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A page 60% wide and 84% high, centred both ways in the square.
    const QRectF page(size * 0.2, size * 0.08, size * 0.6, size * 0.84);
    p.setPen(QPen(QColor(0x90, 0x98, 0xa8), qMax(1.0, size / 96.0)));
    p.setBrush(QColor(0xf4, 0xf6, 0xfa));
    p.drawRoundedRect(page, size * 0.04, size * 0.04);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(8, size / 8));
    p.setFont(font);
    p.setPen(QColor(0x44, 0x55, 0x77));
    // At most five characters are drawn, so a long extension does not spill out of the page.
    p.drawText(page, Qt::AlignCenter, label.left(5));
    // Painting is ended before the pixmap is stored and returned.
    p.end();
    FPlaceholders.insert(label, pixmap);
    return pixmap;
}

void TFileListModel::OnPreviewChanged(uint64_t offset)
{
    // Scans every shown row. FileAt is null on folder rows, so only files whose offset matches are
    // repainted.
    for (int row = 0; row < rowCount(); ++row)
        if (const TFileItem* item = FileAt(row); item && item->FOffset == offset) RowChanged(row);
}

void TFileListModel::OnImageReady(int row, const QString& key)
{
    // The row comes from the cache request made in Thumbnail. It is checked again here, since it
    // may now be out of range or a folder row.
    const TFileItem* item = FileAt(row);
    if (!item) return;
    const QString preview = FWorkers->PreviewFile(item->FOffset);
    // The row may show another folder's file by now.
    if (preview.isEmpty() || QFileInfo(preview).absoluteFilePath().toUpper() != key) return;
    RowChanged(row);
}

void TFileListModel::RowChanged(int row)
{
    const QModelIndex i = index(row, colName);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Both file and folder rows take a check.
    TCommonItem* item = FileAt(index.row());
    if (!item) item = DirAt(index.row());
    if (!item || role != Qt::CheckStateRole || index.column() != colName) return false;
    // Only Qt::Checked checks the item. The tree then reports each change through StateChanged,
    // which repaints the rows.
    FTree->CheckItem(item, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const
{
    // Rows not yet announced, and indexes out of range, get no flags.
    if (!FileAt(index.row()) && !DirAt(index.row())) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // The check box sits only in the name column, the same column setData accepts.
    if (index.column() == colName) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TFileListModel::BeginInsert(TDirItem* parent, TItemType kind)
{
    // The new file is announced with the next batch (rowCount stays at what the views know until then);
    // so is a new subfolder while the folder shows its subfolders.
    if (parent != FCurDirItem || FFlushScheduled || (kind != itFile && !FShowsFolders)) return;
    FFlushScheduled = true;
    // At most one timer is pending, since FFlushScheduled stays set until FlushInserts runs.
    QTimer::singleShot(kInsertBatchMs, this, &TFileListModel::FlushInserts);
}

// Nothing to close: rows are announced only by the batch.
void TFileListModel::EndInsert()
{
}

void TFileListModel::StateChanged(TCommonItem* item)
{
    // Only items of the kind shown, directly under the shown folder and among the announced rows,
    // are repainted; FIndex is then their row.
    if (item->FItemType != (FShowsFolders ? itDir : itFile) || item->FParentItem != FCurDirItem || !FCurDirItem ||
        item->FIndex >= FShownRows)
        return;
    // A check state, or a file's verdict that arrived after it was listed: the row is drawn again.
    emit dataChanged(index(item->FIndex, colName), index(item->FIndex, colCount - 1),
                     {Qt::CheckStateRole, Qt::DisplayRole, Qt::ToolTipRole});
}

void TFileListModel::BeginReset()
{
    // The tree is about to replace its root, so the shown folder pointer is dropped inside the
    // reset. A batch still pending then finds no folder and does nothing.
    beginResetModel();
    FCurDirItem = nullptr;
    FShownRows = 0;
    FShowsFolders = false;
}

void TFileListModel::EndReset()
{
    endResetModel();
}
