// A Qt item model over the found-item tree: the root folder as the one top-level row, folders before
// files. The folder tree shows it without files; a check box per item edits the tree's check states.
#pragma once

#include <QAbstractItemModel>

#include "app/mainwindow/FoundItemTree.h"

class TFoundItemModel : public QAbstractItemModel, private ITreeObserver {
    Q_OBJECT
public:
    enum Roles { ItemPointerRole = Qt::UserRole + 1, ChildCountRole, FileCountRole, DeletedRole, FilesBelowRole };

    TFoundItemModel(TFoundItemTree* tree, bool showFiles, QObject* parent = nullptr);
    ~TFoundItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex IndexOf(const TCommonItem* item) const;
    static TCommonItem* ItemAt(const QModelIndex& index);

private:
    void BeginInsert(TDirItem* parent, TItemType kind) override;
    void EndInsert() override;
    void StateChanged(TCommonItem* item) override;
    void BeginReset() override;
    void EndReset() override;

    int RowOf(const TCommonItem* item) const;
    int ChildRows(const TDirItem* dir) const;

    TFoundItemTree* FTree;
    bool FShowFiles;
    bool FInserting = false;
};
