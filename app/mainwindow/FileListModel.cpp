#include "app/mainwindow/FileListModel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>

#include "MOLV/SourceUtils.h"
#include "app/binding/QUARM.h"

bool IsPictureFileName(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix.isEmpty()) return false;
    return QString::fromLatin1(kPictureExtensions).contains(u'.' + suffix + u';');
}

TPreviewExtractor::TPreviewExtractor(QObject* parent) : QObject(parent)
{
    FPool.setMaxThreadCount(1);
}

TPreviewExtractor::~TPreviewExtractor()
{
    Cancel();
}

void TPreviewExtractor::SetPaused(bool paused)
{
    FPaused = paused;
    if (paused) {
        // The one extraction under way finishes; queued ones wait with the new ones.
        FPool.waitForDone();
        return;
    }
    const auto waiting = std::move(FWaiting);
    FWaiting.clear();
    for (const auto& w : waiting) Request(w.SrcFile, w.Offset, w.Name);
}

void TPreviewExtractor::Request(const QString& srcFile, uint64_t offset, const QString& name)
{
    if (FPaused) {
        FWaiting.push_back({srcFile, offset, name});
        return;
    }
    const int generation = FGeneration->load();
    auto current = FGeneration;
    const QString tempDir = FTempDir;
    // The destructor waits for the pool, so `this` outlives every task; a queued result whose context
    // object is gone is dropped by Qt.
    FPool.start([this, current, generation, srcFile, offset, name, tempDir] {
        if (current->load() != generation) return;
        const QString preview = ExtractPreviewFile(srcFile, offset, name, tempDir);
        QMetaObject::invokeMethod(
            this,
            [this, current, generation, offset, preview] {
                if (current->load() == generation) emit Extracted(offset, preview);
            },
            Qt::QueuedConnection);
    });
}

void TPreviewExtractor::Cancel()
{
    FWaiting.clear();
    ++*FGeneration;
    FPool.clear();
    FPool.waitForDone();
}

TFileListModel::TFileListModel(TFoundItemTree* tree, TCacheManager* cache, TPreviewExtractor* extractor, QObject* parent)
    : QAbstractTableModel(parent), FTree(tree), FCache(cache), FExtractor(extractor)
{
    FTree->AddObserver(this);
    connect(FExtractor, &TPreviewExtractor::Extracted, this, &TFileListModel::OnExtracted);
    connect(FCache, &TCacheManager::ImageReady, this, &TFileListModel::OnImageReady);
}

TFileListModel::~TFileListModel()
{
    FTree->RemoveObserver(this);
}

void TFileListModel::SetCurDirItem(TDirItem* dir)
{
    if (dir == FCurDirItem) return;
    beginResetModel();
    FCurDirItem = dir;
    endResetModel();
}

TFileItem* TFileListModel::FileAt(int row) const
{
    if (!FCurDirItem || row < 0 || row >= static_cast<int>(FCurDirItem->FFileItemList.size())) return nullptr;
    return FCurDirItem->FFileItemList[row].get();
}

void TFileListModel::ClearPreviews()
{
    FExtractor->Cancel();
    FPicFileDictionary.clear();
    FFailed.clear();
    FPending.clear();
    FExtractionRequests = 0;
}

void TFileListModel::SetThumbnailSize(int size)
{
    if (size == FThumbSize) return;
    FThumbSize = size;
    FPlaceholders.clear();
    if (rowCount() > 0) emit dataChanged(index(0, colName), index(rowCount() - 1, colName), {Qt::DecorationRole});
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !FCurDirItem) return 0;
    return static_cast<int>(FCurDirItem->FFileItemList.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    const TFileItem* item = FileAt(index.row());
    if (!item || index.column() >= colCount) return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colName:
            return item->GetName();
        case colSize:
            return FormatSize(item->FFileSize);
        case colDate: {
            if (!item->FLastWriteTime) return QString();
            // File times count 100 ns steps since 1601-01-01 (UTC).
            const qint64 msecs = static_cast<qint64>(item->FLastWriteTime / 10000) - 11644473600000LL;
            return QLocale().toString(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime(),
                                      QLocale::ShortFormat);
        }
        case colPath:
            return item->FLongFileName;
        }
        return {};
    case Qt::ToolTipRole:
        return item->FLongFileName;
    case Qt::CheckStateRole:
        if (index.column() != colName) return {};
        return item->FCheckState == csCheckedNormal ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        if (index.column() != colName) return {};
        // An icon, so that every view draws it at its own icon size (large in the grid, small in details).
        return QIcon(Thumbnail(index.row(), *item).value<QPixmap>());
    case kExtractingRole:
        return FPending.contains(item->FOffset);
    case Qt::TextAlignmentRole:
        return index.column() == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TFileListModel::Thumbnail(int row, const TFileItem& item) const
{
    const QString extension = QFileInfo(item.GetName()).suffix();
    if (!IsPictureFileName(item.GetName()) || FFailed.contains(item.FOffset)) return Placeholder(extension);
    const auto found = FPicFileDictionary.constFind(item.FOffset);
    if (found == FPicFileDictionary.constEnd()) {
        // Asked for only because a view paints this row: extract it now, once.
        if (!FPending.contains(item.FOffset)) {
            FPending.insert(item.FOffset);
            ++FExtractionRequests;
            FExtractor->Request(item.FSrcFile, item.FOffset, item.GetName());
        }
        return Placeholder(extension);
    }
    QImage image;
    const QString key = QFileInfo(*found).absoluteFilePath().toUpper();
    const TLoadResult result = FCache->RequestImage(row, key, *found, &image);
    if (result == lrSuccess && !image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.width() > FThumbSize || pixmap.height() > FThumbSize)
            pixmap = pixmap.scaled(FThumbSize, FThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return pixmap;
    }
    if (result != lrNotLoaded && result != lrLoading) FFailed.insert(item.FOffset);
    return Placeholder(extension);
}

// A file without a thumbnail shows a page with its type on it, not a blank square.
QPixmap TFileListModel::Placeholder(const QString& extension) const
{
    const QString label = extension.isEmpty() ? QStringLiteral("?") : extension.toUpper();
    auto found = FPlaceholders.constFind(label);
    if (found != FPlaceholders.constEnd()) return *found;
    const int size = FThumbSize;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF page(size * 0.2, size * 0.08, size * 0.6, size * 0.84);
    p.setPen(QPen(QColor(0x90, 0x98, 0xa8), qMax(1.0, size / 96.0)));
    p.setBrush(QColor(0xf4, 0xf6, 0xfa));
    p.drawRoundedRect(page, size * 0.04, size * 0.04);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(8, size / 8));
    p.setFont(font);
    p.setPen(QColor(0x44, 0x55, 0x77));
    p.drawText(page, Qt::AlignCenter, label.left(5));
    p.end();
    FPlaceholders.insert(label, pixmap);
    return pixmap;
}

void TFileListModel::OnExtracted(uint64_t offset, const QString& preview)
{
    if (!FPending.remove(offset)) return;  // from before a reset
    if (preview.isEmpty())
        FFailed.insert(offset);
    else
        FPicFileDictionary.insert(offset, preview);
    if (!FCurDirItem) return;
    for (int row = 0; row < rowCount(); ++row)
        if (FCurDirItem->FFileItemList[row]->FOffset == offset) RowChanged(row);
}

void TFileListModel::OnImageReady(int row, const QString& key)
{
    const TFileItem* item = FileAt(row);
    if (!item) return;
    const QString preview = FPicFileDictionary.value(item->FOffset);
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
    TFileItem* item = FileAt(index.row());
    if (!item || role != Qt::CheckStateRole || index.column() != colName) return false;
    FTree->CheckItem(item, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const
{
    if (!FileAt(index.row())) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == colName) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TFileListModel::BeginInsert(TDirItem* parent, TItemType kind)
{
    if (kind != itFile || parent != FCurDirItem) return;
    const int row = rowCount();
    beginInsertRows({}, row, row);
    FInserting = true;
}

void TFileListModel::EndInsert()
{
    if (!FInserting) return;
    FInserting = false;
    endInsertRows();
}

void TFileListModel::StateChanged(TCommonItem* item)
{
    if (item->FItemType != itFile || item->FParentItem != FCurDirItem || !FCurDirItem) return;
    const QModelIndex i = index(item->FIndex, colName);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TFileListModel::BeginReset()
{
    beginResetModel();
    FCurDirItem = nullptr;
}

void TFileListModel::EndReset()
{
    endResetModel();
}
