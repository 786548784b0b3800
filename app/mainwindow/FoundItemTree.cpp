/*
 * Holds the tree of found folders and files, built from engine records, and keeps its three-state
 * check marks consistent up and down the tree. Each folder counts its checked files, checked
 * subfolders and mixed subfolders, so its own state is derived from these counts without scanning
 * its children. Observers are called before and after each insertion and each reset, and after
 * each state change; the models rely on that order to keep their row counts in step.
 * FFoundItemInfo totals what was found, and FCheckedItemInfo is told about each check-state
 * change.
 */
#include "app/mainwindow/FoundItemTree.h"

#include <QStringList>

#include <algorithm>

TFoundItemTree::TFoundItemTree(const QString& rootName) : FRoot(std::make_unique<TDirItem>(rootName, nullptr)) {}

void TFoundItemTree::Reset(const QString& rootName)
{
    // Observers begin their reset before the old root, and every item in it, is destroyed; they
    // end it only once the new empty root is in place.
    for (ITreeObserver* o : FObservers) o->BeginReset();
    FRoot = std::make_unique<TDirItem>(rootName, nullptr);
    FFoundItemInfo.Reset();
    FCheckedItemInfo.Reset();
    for (ITreeObserver* o : FObservers) o->EndReset();
}

void TFoundItemTree::RemoveObserver(ITreeObserver* observer)
{
    // Removes every occurrence of the observer.
    FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), observer), FObservers.end());
}

void TFoundItemTree::Notify(TCommonItem* item)
{
    for (ITreeObserver* o : FObservers) o->StateChanged(item);
}

TCommonItem* TFoundItemTree::AddFoundItem(const TFileAttributesStruct& record)
{
    const bool isDir = record.AttributeData.dwFileAttributes & KVT_FILE_ATTRIBUTE_DIRECTORY;
    const QString path = FromEngineText(record.lpszLongFileName);
    QStringList parts;
    // Paths are split on backslashes, and empty parts are dropped: "\DCIM\\a.jpg" gives ["DCIM",
    // "a.jpg"]. An empty path gives no parts, and the root is returned.
    for (const QString& part : path.split(u'\\'))
        if (!part.isEmpty()) parts.append(part);

    TDirItem* current = FRoot.get();
    TCommonItem* result = current;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Only the last part of a record that is not a directory becomes a file; every part before
        // it is a folder, found or created.
        if (last && !isDir) {
            for (ITreeObserver* o : FObservers) o->BeginInsert(current, itFile);
            result = current->AddFile(record);
            FFoundItemInfo.AddFile(static_cast<TFileItem*>(result)->FFileSize);
            // Every ancestor, up to and including the root, counts the new file in FFilesBelow.
            for (TDirItem* d = current; d; d = d->FParentItem) ++d->FFilesBelow;
            for (ITreeObserver* o : FObservers) o->EndInsert();
        } else {
            TDirItem* child = current->FindChildDir(parts[i]);
            if (!child) {
                for (ITreeObserver* o : FObservers) o->BeginInsert(current, itDir);
                child = current->AddDir(parts[i]);
                FFoundItemInfo.AddDir();
                for (ITreeObserver* o : FObservers) o->EndInsert();
            }
            current = child;
            result = child;
            // Marks a folder that a record names itself, not one only implied by a longer path.
            if (last) child->FReported = true;
        }
        // A new unchecked child under a checked folder makes that folder mixed, so that the folder never
        // claims a file will be recovered that is not checked.
        if (result->FParentItem && result->FParentItem->FCheckState == csCheckedNormal &&
            result->FCheckState != csCheckedNormal)
            SetItemCheckState(result->FParentItem, DerivedState(*result->FParentItem));
    }
    return result;
}

void TFoundItemTree::SetVerdict(TFileItem* item, const QString& verdict)
{
    if (!item) return;
    item->FVerdict = verdict;
    // The verdict is stored and observers are called even when it has not changed.
    for (ITreeObserver* o : FObservers) o->StateChanged(item);
}

void TFoundItemTree::SetCheck(TFileItem* item, const QString& check)
{
    if (!item) return;
    item->FCheck = check;
    for (ITreeObserver* o : FObservers) o->StateChanged(item);
}

TCheckState TFoundItemTree::DerivedState(const TDirItem& dir) const
{
    // A folder is checked only when all of its subfolders and all of its files are checked; a
    // folder with no children therefore derives as checked.
    if (dir.FSubDirCheckedCount == static_cast<int>(dir.FSubDirItemList.size()) &&
        dir.FFileCheckedCount == static_cast<int>(dir.FFileItemList.size()))
        return csCheckedNormal;
    // A mixed or checked child makes the folder mixed; with none, it is unchecked.
    if (dir.FSubDirCheckedCount || dir.FSubDirMixedCount || dir.FFileCheckedCount) return csMixedNormal;
    return csUncheckedNormal;
}

void TFoundItemTree::SetItemCheckState(TCommonItem* item, TCheckState newState)
{
    // The climb is bounded by the tree's depth: each step goes to the parent.
    while (item && item->FCheckState != newState) {
        const TCheckState oldState = item->FCheckState;
        item->FCheckState = newState;
        // FCheckedItemInfo is told of the change before the parent's counts are adjusted.
        FCheckedItemInfo.ItemCheckStateUpdated(*item, oldState, newState);
        Notify(item);
        TDirItem* parent = item->FParentItem;
        if (!parent) return;
        // The parent's counts move from the old state to the new one. For example, in a folder
        // with two files and one of them checked, checking the second raises FFileCheckedCount
        // from 1 to 2, and the folder derives as checked.
        if (item->FItemType == itFile) {
            if (oldState == csCheckedNormal) --parent->FFileCheckedCount;
            if (newState == csCheckedNormal) ++parent->FFileCheckedCount;
        } else {
            if (oldState == csCheckedNormal)
                --parent->FSubDirCheckedCount;
            else if (oldState == csMixedNormal)
                --parent->FSubDirMixedCount;
            if (newState == csCheckedNormal)
                ++parent->FSubDirCheckedCount;
            else if (newState == csMixedNormal)
                ++parent->FSubDirMixedCount;
        }
        // The climb stops at the root, or at the first ancestor whose derived state is the state
        // it already has.
        newState = DerivedState(*parent);
        item = parent;
    }
}

void TFoundItemTree::SetChildrenCheckState(TDirItem* dir, TCheckState newState)
{
    // An explicit stack instead of recursion: a hostile medium can nest folders deeply.
    std::vector<TDirItem*> pending{dir};
    while (!pending.empty()) {
        // Each folder's counts are fixed for its direct children only; the folder passed in keeps
        // its own state, and CheckItem sets it afterwards.
        TDirItem* d = pending.back();
        pending.pop_back();
        for (const auto& child : d->FSubDirItemList) {
            const TCheckState oldState = child->FCheckState;
            if (oldState == csCheckedNormal)
                --d->FSubDirCheckedCount;
            else if (oldState == csMixedNormal)
                --d->FSubDirMixedCount;
            if (newState == csCheckedNormal)
                ++d->FSubDirCheckedCount;
            else if (newState == csMixedNormal)
                ++d->FSubDirMixedCount;
            // FCheckedItemInfo hears of every child, even an unchanged one; observers hear only of
            // real changes.
            FCheckedItemInfo.ItemCheckStateUpdated(*child, oldState, newState);
            child->FCheckState = newState;
            if (oldState != newState) Notify(child.get());
            pending.push_back(child.get());
        }
        for (const auto& file : d->FFileItemList) {
            const TCheckState oldState = file->FCheckState;
            if (oldState == csCheckedNormal) --d->FFileCheckedCount;
            if (newState == csCheckedNormal) ++d->FFileCheckedCount;
            FCheckedItemInfo.ItemCheckStateUpdated(*file, oldState, newState);
            file->FCheckState = newState;
            if (oldState != newState) Notify(file.get());
        }
    }
}

void TFoundItemTree::CheckItem(TCommonItem* item, bool checked)
{
    const TCheckState state = checked ? csCheckedNormal : csUncheckedNormal;
    // Descendants are set first, so that the folder's counts already agree with its new state when
    // SetItemCheckState climbs to the parents.
    if (item->FItemType == itDir) SetChildrenCheckState(static_cast<TDirItem*>(item), state);
    SetItemCheckState(item, state);
}
