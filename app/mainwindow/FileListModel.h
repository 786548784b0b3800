// The files of one found folder for the main window's list: name, check box and thumbnail (icon view),
// plus size, date and path (details view). A folder that holds no files shows its subfolders instead, so
// that the right side is never empty while there is something below (a card's root holding only DCIM). Thumbnails are asked for only for rows a view paints: the
// workers extract the found file through the engine into the private temporary folder, then the thumbnail
// cache decodes it. A file whose extraction or decoding failed is remembered there and never tried again.
// The model keeps no state of that work: it asks.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QPixmap>

#include "app/binding/Workers.h"
#include "app/mainwindow/FoundItemTree.h"
#include "app/thumbnails/ListViewEx.h"

class TFileListModel : public QAbstractTableModel, private ITreeObserver {
    Q_OBJECT
public:
    enum Column { colName = 0, colSize, colDate, colType, colState, colCheck, colPath, colCount };
    static constexpr int kExtractingRole = Qt::UserRole + 10;
    // Raw values to sort by: the name (case-folded), bytes, file time, type, deleted first, path.
    static constexpr int kSortRole = Qt::UserRole + 11;
    // The file's type group (TFileTypeGroup) and whether it was deleted, for the filter.
    static constexpr int kTypeGroupRole = Qt::UserRole + 12;
    static constexpr int kDeletedRole = Qt::UserRole + 13;
    // True on the rows of subfolders (shown while the folder holds no files).
    static constexpr int kFolderRole = Qt::UserRole + 14;
    // Rows found during a scan are shown in batches at most this many milliseconds apart, so that a
    // folder receiving thousands of files does not relayout the views once per file.
    static constexpr int kInsertBatchMs = 100;

    TFileListModel(TFoundItemTree* tree, TCacheManager* cache, TWorkers* workers, QObject* parent = nullptr);
    ~TFileListModel() override;

    void SetCurDirItem(TDirItem* dir);
    TDirItem* CurDirItem() const { return FCurDirItem; }
    TFileItem* FileAt(int row) const;
    // The subfolder a row shows while the folder holds no files; null on file rows.
    TDirItem* DirAt(int row) const;
    bool ShowsFolders() const { return FShowsFolders; }

    // The preview file of a found file, empty while unknown or after a failure.
    QString PreviewFile(uint64_t offset) const { return FWorkers->PreviewFile(offset); }
    bool PreviewFailed(uint64_t offset) const { return FWorkers->PreviewFailed(offset); }
    int ExtractionRequests() const { return FWorkers->PreviewRequests(); }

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
    QVariant FolderData(const TDirItem& dir, int column, int role) const;
    int RowsOf(const TDirItem* dir) const;
    static QPixmap WithIncompleteMark(const QPixmap& pixmap);
    QPixmap Placeholder(const QString& extension) const;
    void OnPreviewChanged(uint64_t offset);
    void OnImageReady(int row, const QString& key);
    void RowChanged(int row);

    TFoundItemTree* FTree;
    TCacheManager* FCache;
    TWorkers* FWorkers;
    TDirItem* FCurDirItem = nullptr;
    // Rows of FCurDirItem the views know of; the folder may hold more until the next batch.
    int FShownRows = 0;
    // The rows are FCurDirItem's subfolders: it holds no files (yet).
    bool FShowsFolders = false;
    bool FFlushScheduled = false;
    int FThumbSize = 256;
    // Drawn once per type and size.
    mutable QHash<QString, QPixmap> FPlaceholders;
};

// The kinds of file the list can be filtered by.
enum TFileTypeGroup { tgJpeg = 0, tgPng, tgGif, tgBmp, tgTiff, tgPsd, tgOther, tgCount };
TFileTypeGroup FileTypeGroup(const QString& fileName);
// The group's name as shown ("JPEG", "TIFF"; the localised "Other" for tgOther).
QString FileTypeGroupName(TFileTypeGroup group);

// Pictures the list shows as thumbnails (kPreviewExtensions).
bool IsPictureFileName(const QString& name);
