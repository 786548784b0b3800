#include "app/mainwindow/FileFilterModel.h"

TFileFilterModel::TFileFilterModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(TFileListModel::kSortRole);
    // Rows arrive in batches during a scan: they are placed by the current sort as they come.
    setDynamicSortFilter(true);
}

void TFileFilterModel::SetTypeFilter(int group)
{
    if (group == FTypeGroup) return;
    FTypeGroup = group;
    invalidateRowsFilter();
}

void TFileFilterModel::SetStateFilter(TStateFilter state)
{
    if (state == FState) return;
    FState = state;
    invalidateRowsFilter();
}

bool TFileFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, TFileListModel::colName, sourceParent);
    // Subfolders (shown where a folder holds no files) lead to the files: never filtered away.
    if (index.data(TFileListModel::kFolderRole).toBool()) return true;
    if (FTypeGroup >= 0 && index.data(TFileListModel::kTypeGroupRole).toInt() != FTypeGroup) return false;
    if (FState == sfAll) return true;
    return index.data(TFileListModel::kDeletedRole).toBool() == (FState == sfDeleted);
}

bool TFileFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant a = left.data(TFileListModel::kSortRole);
    const QVariant b = right.data(TFileListModel::kSortRole);
    const QPartialOrdering order = QVariant::compare(a, b);
    // Equal keys keep the order the files were found in.
    if (order == QPartialOrdering::Equivalent || order == QPartialOrdering::Unordered) return left.row() < right.row();
    return order == QPartialOrdering::Less;
}
