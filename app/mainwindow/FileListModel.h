// The files of one found folder for the main window's list: name, check box and thumbnail (icon view),
// plus size, date and path (details view). Thumbnails are made only for rows a view asks to paint: the
// found file is first extracted through the engine into the private temporary folder, then decoded by the
// thumbnail workers. A file whose extraction or decoding failed is remembered and never tried again.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

#include "app/mainwindow/FoundItemTree.h"
#include "app/thumbnails/ImageMagick.h"
#include "app/thumbnails/ListViewEx.h"

// Extracts found files for previews one at a time on a thread of its own (the engine's second reader of a
// source serves one call at a time); results arrive on the user-interface thread.
class TPreviewExtractor : public QObject {
    Q_OBJECT
public:
    explicit TPreviewExtractor(QObject* parent = nullptr);
    ~TPreviewExtractor() override;

    void SetTempDir(const QString& dir) { FTempDir = dir; }
    // Converts pictures that are not shown as extracted (PSD, TIFF); null: those get no preview. The
    // library must outlive this extractor.
    void SetConverter(const TMagickLibrary* converter) { FConverter = converter; }
    // Queues one file (copied out of the tree: a new scan may free the item meanwhile).
    void Request(const QString& srcFile, uint64_t offset, const QString& name);
    // Drops queued requests and waits for the running one; results of older requests are not delivered.
    void Cancel();
    // While paused (a recovery holds the engine) requests wait here and are started on resuming.
    void SetPaused(bool paused);
    bool Paused() const { return FPaused; }

signals:
    // `preview` is empty when the engine wrote nothing.
    void Extracted(uint64_t offset, const QString& preview);

private:
    QThreadPool FPool;
    QString FTempDir;
    const TMagickLibrary* FConverter = nullptr;
    struct TWaiting {
        QString SrcFile;
        uint64_t Offset;
        QString Name;
    };
    std::vector<TWaiting> FWaiting;
    bool FPaused = false;
    std::shared_ptr<std::atomic<int>> FGeneration = std::make_shared<std::atomic<int>>(0);
};

class TFileListModel : public QAbstractTableModel, private ITreeObserver {
    Q_OBJECT
public:
    enum Column { colName = 0, colSize, colDate, colType, colState, colPath, colCount };
    static constexpr int kExtractingRole = Qt::UserRole + 10;
    // Raw values to sort by: the name (case-folded), bytes, file time, type, deleted first, path.
    static constexpr int kSortRole = Qt::UserRole + 11;
    // The file's type group (TFileTypeGroup) and whether it was deleted, for the filter.
    static constexpr int kTypeGroupRole = Qt::UserRole + 12;
    static constexpr int kDeletedRole = Qt::UserRole + 13;
    // Rows found during a scan are shown in batches at most this many milliseconds apart, so that a
    // folder receiving thousands of files does not relayout the views once per file.
    static constexpr int kInsertBatchMs = 100;

    TFileListModel(TFoundItemTree* tree, TCacheManager* cache, TPreviewExtractor* extractor, QObject* parent = nullptr);
    ~TFileListModel() override;

    void SetCurDirItem(TDirItem* dir);
    TDirItem* CurDirItem() const { return FCurDirItem; }
    TFileItem* FileAt(int row) const;

    // Forgets every preview and failure (a new scan).
    void ClearPreviews();
    // The preview file of a found file, empty while unknown or after a failure.
    QString PreviewFile(uint64_t offset) const { return FPicFileDictionary.value(offset); }
    bool PreviewFailed(uint64_t offset) const { return FFailed.contains(offset); }
    int ExtractionRequests() const { return FExtractionRequests; }

    void SetThumbnailSize(int size);
    int ThumbnailSize() const { return FThumbSize; }

    // Shows the rows inserted since the last batch now (a scan's end, tests).
    void FlushInserts();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void BeginInsert(TDirItem* parent, TItemType kind) override;
    void EndInsert() override;
    void StateChanged(TCommonItem* item) override;
    void BeginReset() override;
    void EndReset() override;

    QVariant Thumbnail(int row, const TFileItem& item) const;
    QPixmap Placeholder(const QString& extension) const;
    void OnExtracted(uint64_t offset, const QString& preview);
    void OnImageReady(int row, const QString& key);
    void RowChanged(int row);

    TFoundItemTree* FTree;
    TCacheManager* FCache;
    TPreviewExtractor* FExtractor;
    TDirItem* FCurDirItem = nullptr;
    // Rows of FCurDirItem the views know of; the folder may hold more until the next batch.
    int FShownRows = 0;
    bool FFlushScheduled = false;
    int FThumbSize = 256;
    // Preview files by item identity; failures and running extractions are kept apart.
    mutable QHash<uint64_t, QString> FPicFileDictionary;
    mutable QSet<uint64_t> FFailed;
    mutable QSet<uint64_t> FPending;
    mutable QHash<QString, QPixmap> FPlaceholders;
    mutable int FExtractionRequests = 0;
};

// The kinds of file the list can be filtered by.
enum TFileTypeGroup { tgJpeg = 0, tgPng, tgGif, tgBmp, tgTiff, tgPsd, tgOther, tgCount };
TFileTypeGroup FileTypeGroup(const QString& fileName);
// The group's name as shown ("JPEG", "TIFF"; the localised "Other" for tgOther).
QString FileTypeGroupName(TFileTypeGroup group);

// Pictures the list shows as thumbnails (kPreviewExtensions).
bool IsPictureFileName(const QString& name);

// The preview of an extracted file: shown as it is when its type is directly shown, otherwise converted
// to a bitmap beside it by `converter` (the extracted file is removed either way). Empty on failure.
QString PreparePreviewFile(const QString& extracted, const TMagickLibrary* converter);
