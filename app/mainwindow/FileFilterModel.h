// What the main window's list shows of the selected folder: the files of one type group and/or only the
// deleted or the present ones, sorted by a column of the details view. Sorting compares raw values (bytes,
// file times), not the shown texts.
#pragma once

#include <QSortFilterProxyModel>

#include "app/mainwindow/FileListModel.h"

class TFileFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum TStateFilter { sfAll = 0, sfDeleted, sfPresent };

    explicit TFileFilterModel(QObject* parent = nullptr);

    // -1: every type; otherwise a TFileTypeGroup.
    void SetTypeFilter(int group);
    void SetStateFilter(TStateFilter state);
    int TypeFilter() const { return FTypeGroup; }
    TStateFilter StateFilter() const { return FState; }
    bool IsFiltering() const { return FTypeGroup >= 0 || FState != sfAll; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int FTypeGroup = -1;
    TStateFilter FState = sfAll;
};
