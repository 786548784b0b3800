/*
 * Exposes the whole found-item tree as a one-column Qt tree model. The root is the only top-level
 * row; under each folder come its subfolders, then its files when FShowFiles is set. Each index
 * carries the item pointer itself, so rows and parents are recomputed from the item's FParentItem
 * and FIndex. As a tree observer, the model wraps each insertion in beginInsertRows and
 * endInsertRows, turns state changes into check-box repaints and resets along with the tree.
 */
#include "app/mainwindow/FoundItemModel.h"

TFoundItemModel::TFoundItemModel(TFoundItemTree* tree, bool showFiles, QObject* parent)
    : QAbstractItemModel(parent), FTree(tree), FShowFiles(showFiles)
{
    FTree->AddObserver(this);
}

TFoundItemModel::~TFoundItemModel()
{
    FTree->RemoveObserver(this);
}

TCommonItem* TFoundItemModel::ItemAt(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TCommonItem*>(index.internalPointer()) : nullptr;
}

int TFoundItemModel::ChildRows(const TDirItem* dir) const
{
    // Counts subfolders, plus files only when they are shown.
    return static_cast<int>(dir->FSubDirItemList.size() + (FShowFiles ? dir->FFileItemList.size() : 0));
}

int TFoundItemModel::RowOf(const TCommonItem* item) const
{
    // The root has no parent and is the single top-level row.
    if (!item->FParentItem) return 0;
    if (item->FItemType == itDir) return item->FIndex;
    // Files follow all subfolders: in a folder with 3 subfolders, the file with FIndex 2 is row 5.
    return static_cast<int>(item->FParentItem->FSubDirItemList.size()) + item->FIndex;
}

QModelIndex TFoundItemModel::IndexOf(const TCommonItem* item) const
{
    // Files hidden by this model have no index, so their changes reach no view.
    if (!item || (item->FItemType == itFile && !FShowFiles)) return {};
    return createIndex(RowOf(item), 0, const_cast<TCommonItem*>(item));
}

QModelIndex TFoundItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    // Only row 0 exists at the top level, and it is the root.
    if (!parent.isValid()) return row == 0 ? createIndex(0, 0, FTree->Root()) : QModelIndex();
    const TCommonItem* p = ItemAt(parent);
    if (p->FItemType != itDir) return {};
    const auto* dir = static_cast<const TDirItem*>(p);
    const int dirs = static_cast<int>(dir->FSubDirItemList.size());
    if (row < dirs) return createIndex(row, 0, dir->FSubDirItemList[row].get());
    // Rows past the subfolders map to files only when files are shown; anything beyond gives an
    // invalid index.
    if (FShowFiles && row - dirs < static_cast<int>(dir->FFileItemList.size()))
        return createIndex(row, 0, dir->FFileItemList[row - dirs].get());
    return {};
}

QModelIndex TFoundItemModel::parent(const QModelIndex& child) const
{
    const TCommonItem* item = ItemAt(child);
    // Top-level items, and the root above all, have an invalid parent.
    if (!item || !item->FParentItem) return {};
    return IndexOf(item->FParentItem);
}

int TFoundItemModel::rowCount(const QModelIndex& parent) const
{
    // The invisible top has exactly one child: the root.
    if (!parent.isValid()) return 1;
    if (parent.column() != 0) return 0;
    const TCommonItem* item = ItemAt(parent);
    return item->FItemType == itDir ? ChildRows(static_cast<const TDirItem*>(item)) : 0;
}

int TFoundItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TFoundItemModel::data(const QModelIndex& index, int role) const
{
    const TCommonItem* item = ItemAt(index);
    if (!item) return {};
    switch (role) {
    case Qt::DisplayRole:
        return item->GetName();
    case Qt::CheckStateRole:
        return item->FCheckState == csCheckedNormal ? Qt::Checked
               : item->FCheckState == csMixedNormal ? Qt::PartiallyChecked
                                                    : Qt::Unchecked;
    case ItemPointerRole:
        // Hands out the raw item pointer, the same one the index carries.
        return QVariant::fromValue(static_cast<void*>(const_cast<TCommonItem*>(item)));
    case ChildCountRole:
        return item->FItemType == itDir ? static_cast<const TDirItem*>(item)->GetChildCount() : 0;
    case FilesBelowRole:
        return item->FItemType == itDir ? static_cast<const TDirItem*>(item)->FFilesBelow : 0;
    case FileCountRole:
        // Only the files directly in the folder; FilesBelowRole counts the files at every depth
        // below it.
        return item->FItemType == itDir ? static_cast<int>(static_cast<const TDirItem*>(item)->FFileItemList.size()) : 0;
    default:
        return {};
    }
}

bool TFoundItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TCommonItem* item = ItemAt(index);
    if (!item || role != Qt::CheckStateRole) return false;
    // Anything but Unchecked checks the item, including PartiallyChecked.
    FTree->CheckItem(item, value.toInt() != Qt::Unchecked);
    return true;
}

Qt::ItemFlags TFoundItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // Folders get no ItemNeverHasChildren flag, since they can gain children during a scan.
    if (ItemAt(index)->FItemType == itFile) f |= Qt::ItemNeverHasChildren;
    return f;
}

void TFoundItemModel::BeginInsert(TDirItem* parent, TItemType kind)
{
    if (kind == itFile && !FShowFiles) return;
    // The row is worked out before the tree adds the item. A new subfolder goes after the existing
    // subfolders, ahead of the files; a new file goes after everything.
    const int row = kind == itDir ? static_cast<int>(parent->FSubDirItemList.size()) : ChildRows(parent);
    beginInsertRows(IndexOf(parent), row, row);
    // Remembers that beginInsertRows was called: when hidden files are skipped, EndInsert must
    // skip endInsertRows too.
    FInserting = true;
}

void TFoundItemModel::EndInsert()
{
    if (!FInserting) return;
    FInserting = false;
    endInsertRows();
}

void TFoundItemModel::StateChanged(TCommonItem* item)
{
    const QModelIndex i = IndexOf(item);
    // Changes on hidden files have no index and are ignored.
    if (i.isValid()) emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TFoundItemModel::BeginReset()
{
    beginResetModel();
}

void TFoundItemModel::EndReset()
{
    endResetModel();
}
