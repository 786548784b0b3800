// The tree of found items: folders and files under one root folder per scan, each with a tri-state check.
// Folders own their children. Each folder counts its checked and mixed children so that its own state
// follows from them without walking the subtree.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/EngineInterface.h"

enum TItemType : uint8_t { itDir = 0, itFile = 1 };

enum TCheckState : uint8_t { csUncheckedNormal = 0, csCheckedNormal = 2, csMixedNormal = 4 };

class TDirItem;

class TCommonItem {
public:
    TCommonItem(TItemType type, TDirItem* parent) : FParentItem(parent), FItemType(type) {}
    virtual ~TCommonItem() = default;
    TCommonItem(const TCommonItem&) = delete;
    TCommonItem& operator=(const TCommonItem&) = delete;

    virtual QString GetName() const = 0;

    TDirItem* FParentItem;
    TItemType FItemType;
    TCheckState FCheckState = csUncheckedNormal;
    // Position in the parent's folder list or file list; items are only ever appended.
    int FIndex = 0;
};

class TFileItem;

class TDirItem : public TCommonItem {
public:
    TDirItem(const QString& name, TDirItem* parent) : TCommonItem(itDir, parent), FName(name) {}

    QString GetName() const override { return FName; }
    int GetChildCount() const { return static_cast<int>(FSubDirItemList.size() + FFileItemList.size()); }
    // The first child folder whose name equals `name` with the letters A-Z compared without regard to case.
    TDirItem* FindChildDir(const QString& name) const;

    TDirItem* AddDir(const QString& name);
    TFileItem* AddFile(const TFileAttributesStruct& record);

    QString FName;
    std::vector<std::unique_ptr<TDirItem>> FSubDirItemList;
    std::vector<std::unique_ptr<TFileItem>> FFileItemList;
    int FSubDirCheckedCount = 0;
    int FSubDirMixedCount = 0;
    int FFileCheckedCount = 0;
    // The engine reported this folder itself (not only as a component of a path).
    bool FReported = false;
    // Files anywhere below this folder.
    int FFilesBelow = 0;
};

class TFileItem : public TCommonItem {
public:
    // Copies what it keeps from `record`; the record's texts belong to the engine and die with the call.
    TFileItem(const TFileAttributesStruct& record, TDirItem* parent);

    QString GetName() const override;

    QString FSrcFile;
    QString FShortFileName;
    QString FLongFileName;
    uint8_t FType = 0;
    uint8_t FDrive = 0;
    int64_t FINode = 0;
    uint64_t FOffset = 0;
    uint32_t FFileAttributes = 0;
    uint64_t FCreationTime = 0;
    uint64_t FLastAccessTime = 0;
    uint64_t FLastWriteTime = 0;
    uint64_t FFileSize = 0;
    uint32_t FRecoverableValue = 0;
    int32_t FCacheEntryIndex = 0;
    // Found through a deleted directory entry.
    bool FIsDeleted = false;
    // What the scan found the file lacks (cut by the source's end, unreadable in part, all zeros); empty when
    // it is whole.
    QString FVerdict;
    // How the scan established its extent, as the engine says it (structure verified, rebuilt from pieces,
    // taken from the file system unchecked, or the verdict).
    QString FCheck;
};

// Names compare equal ignoring the case of A-Z only, as the file systems on cards do.
bool SameNameAsciiNoCase(const QString& a, const QString& b);

QString FromEngineText(const char16_t* text);
