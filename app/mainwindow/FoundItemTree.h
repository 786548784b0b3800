// What a scan found, as a tree: inserting the engine's reports by path, check states that propagate up
// and down, and the found and checked statistics. Views follow the tree through its observers.
#pragma once

#include <memory>
#include <vector>

#include "MOLV/CommonItem.h"
#include "app/mainwindow/StatInfo.h"

class ITreeObserver {
public:
    virtual ~ITreeObserver() = default;
    // A child is about to be appended to `parent` (a folder after the existing folders, a file after the
    // existing files); EndInsert follows once it is there.
    virtual void BeginInsert(TDirItem* parent, TItemType kind) = 0;
    virtual void EndInsert() = 0;
    virtual void StateChanged(TCommonItem* item) = 0;
    // The whole tree is about to be replaced (a new scan) / has been replaced.
    virtual void BeginReset() = 0;
    virtual void EndReset() = 0;
};

class TFoundItemTree {
public:
    explicit TFoundItemTree(const QString& rootName = {});

    // Starts over for a new scan: a new root named after the source, both statistics reset.
    void Reset(const QString& rootName);

    // Inserts one engine report. Every file report becomes its own file item, also when another found
    // file has the same path (cards that were reused hold several); folders with one name are merged.
    // Intermediate path components always name folders. Returns the new or found item.
    TCommonItem* AddFoundItem(const TFileAttributesStruct& record);

    // Gives a file the scan's verdict on it (what it lacks), and tells the views.
    void SetVerdict(TFileItem* item, const QString& verdict);
    void SetCheck(TFileItem* item, const QString& check);

    // Sets one item and lets the state climb to the first ancestor whose state does not change.
    void SetItemCheckState(TCommonItem* item, TCheckState newState);
    // Pushes a state down the whole subtree of `dir` (the folder itself is left as it is).
    void SetChildrenCheckState(TDirItem* dir, TCheckState newState);
    // What a user's click does: the item, its subtree, and its ancestors.
    void CheckItem(TCommonItem* item, bool checked);

    TDirItem* Root() const { return FRoot.get(); }
    const TFoundItemInfo& FoundItemInfo() const { return FFoundItemInfo; }
    const TCheckedItemInfo& CheckedItemInfo() const { return FCheckedItemInfo; }

    void AddObserver(ITreeObserver* observer) { FObservers.push_back(observer); }
    void RemoveObserver(ITreeObserver* observer);

private:
    TCheckState DerivedState(const TDirItem& dir) const;
    void Notify(TCommonItem* item);

    std::unique_ptr<TDirItem> FRoot;
    TFoundItemInfo FFoundItemInfo;
    TCheckedItemInfo FCheckedItemInfo;
    std::vector<ITreeObserver*> FObservers;
};
