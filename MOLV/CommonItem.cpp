/*
 * Turns engine records into items of the found-items tree. AddDir and AddFile append a new child
 * that the folder owns and give it its list position, and FindChildDir looks a subfolder up by
 * name with A-Z folded. File items copy the engine's texts into QStrings and join its split 32-bit
 * values into 64-bit fields.
 */
#include "MOLV/CommonItem.h"

namespace {

uint64_t FileTime(const KVT_FILETIME& t)
{
    // High half shifted up, low half below it: high 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

char16_t FoldAscii(char16_t c)
{
    // Only a-z move to A-Z; every other character, accented letters included, must match exactly.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

}  // namespace

QString FromEngineText(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

bool SameNameAsciiNoCase(const QString& a, const QString& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i].unicode()) != FoldAscii(b[i].unicode())) return false;
    return true;
}

TDirItem* TDirItem::FindChildDir(const QString& name) const
{
    // A linear search that stops at the first match; AddDir itself does not check whether the name
    // is already there.
    for (const auto& dir : FSubDirItemList)
        if (SameNameAsciiNoCase(dir->FName, name)) return dir.get();
    return nullptr;
}

TDirItem* TDirItem::AddDir(const QString& name)
{
    auto dir = std::make_unique<TDirItem>(name, this);
    // The list's size before the append, which is the new item's position once it is pushed back.
    dir->FIndex = static_cast<int>(FSubDirItemList.size());
    FSubDirItemList.push_back(std::move(dir));
    return FSubDirItemList.back().get();
}

TFileItem* TDirItem::AddFile(const TFileAttributesStruct& record)
{
    auto file = std::make_unique<TFileItem>(record, this);
    file->FIndex = static_cast<int>(FFileItemList.size());
    FFileItemList.push_back(std::move(file));
    return FFileItemList.back().get();
}

TFileItem::TFileItem(const TFileAttributesStruct& record, TDirItem* parent)
    : TCommonItem(itFile, parent)
    , FSrcFile(FromEngineText(record.lpszSrcFile))
    , FShortFileName(FromEngineText(record.lpszShortFileName))
    , FLongFileName(FromEngineText(record.lpszLongFileName))
    , FOffset(record.uOffset)
    , FFileAttributes(record.AttributeData.dwFileAttributes)
    , FCreationTime(FileTime(record.AttributeData.ftCreationTime))
    , FLastAccessTime(FileTime(record.AttributeData.ftLastAccessTime))
    , FLastWriteTime(FileTime(record.AttributeData.ftLastWriteTime))
    , FFileSize((static_cast<uint64_t>(record.AttributeData.nFileSizeHigh) << 32) | record.AttributeData.nFileSizeLow)
    , FRecoverableValue(record.dwRecoverableValue)
    , FIsDeleted(record.bIsDeleted != 0)
{
}

QString TFileItem::GetName() const
{
    // Keeps what follows the last backslash or colon: "C:\DCIM\a.jpg" gives "a.jpg". With neither
    // present, both searches give -1, so the cut is 0 and the whole name stays.
    const qsizetype cut = qMax(FLongFileName.lastIndexOf(u'\\'), FLongFileName.lastIndexOf(u':'));
    return FLongFileName.mid(cut + 1);
}
