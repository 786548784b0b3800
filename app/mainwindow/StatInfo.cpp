/*
 * Formats the status bar counts and keeps the checked counts current. ItemCheckStateUpdated
 * receives each item's old and new check state, and only moves into or out of csCheckedNormal
 * change the totals.
 */
#include "app/mainwindow/StatInfo.h"

#include "MOLV/MOLVUtils.h"
#include "app/settings/LangStrings.h"

QString TStatInfo::GetInfoStr(const QString& format) const
{
    return FormatStr(format, {QVariant::fromValue<qulonglong>(FDirCount), QVariant::fromValue<qulonglong>(FFileCount),
                              FormatSize(FTotalSize)});
}

void TCheckedItemInfo::ItemCheckStateUpdated(const TCommonItem& item, TCheckState oldState, TCheckState newState)
{
    if (oldState == newState) return;
    if (item.FItemType == itFile) {
        const uint64_t size = static_cast<const TFileItem&>(item).FFileSize;
        // For example, a file going from csCheckedNormal to the mixed state loses both its count
        // and its size.
        if (oldState == csCheckedNormal) {
            --FFileCount;
            FTotalSize -= size;
        }
        if (newState == csCheckedNormal) {
            ++FFileCount;
            FTotalSize += size;
        }
    } else if (item.FParentItem) {
        if (oldState == csCheckedNormal) --FDirCount;
        if (newState == csCheckedNormal) ++FDirCount;
    }
}
