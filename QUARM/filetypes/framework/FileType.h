// The file-type framework: every kind of content the engine recognises (pictures, boot sectors,
// directory-entry sectors) is a CFileType with a quick recogniser on the raw source and a deep structure
// analysis through an analysis file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/EngineInterface.h"

namespace kvt {

class CFile;
class CAnalysisSource;
class CVirtualFile;
class CResManager;
class CFileTypeManager;

// Category numbers beyond the thirteen user categories.
constexpr uint32_t kCategoryPictures = 6;
constexpr uint32_t kCategoryUnknown = 1000;
constexpr uint32_t kCategorySystem = 1001;

// A plane of uncompressed pixel rows in a file: its first row's byte, the bytes from one row to the next, the
// end of its last row; and for samples of several bytes, their size and which of their bytes is the most
// significant (the others change from row to row even where the picture does not).
struct TPixelRows {
    uint64_t start = 0;
    uint64_t stride = 0;
    uint64_t end = 0;
    uint32_t sampleBytes = 1;
    uint32_t significant = 0;
};
// Reads up to `count` bytes at byte `at` of a file; returns how many came.
using TFileRead = std::function<uint32_t(uint64_t at, uint8_t* buffer, uint32_t count)>;

// Parsing routines of a format carry no per-file state; each type embeds its utility object.
class CUtils {
public:
    virtual ~CUtils() = default;
};

class CFileType {
public:
    CFileType(CFileTypeManager* manager, CResManager* texts, bool systemStructure, const std::u16string& name,
              const std::u16string& description, const std::u16string& extensions,
              const std::u16string& defaultExt, uint32_t category, uint64_t fixedSize);
    virtual ~CFileType();
    CFileType(const CFileType&) = delete;
    CFileType& operator=(const CFileType&) = delete;

    // Quick test on the raw source: 0 when the bytes at `offset` begin a file of this kind, any other value
    // otherwise. The base answers 2 (never a match).
    virtual int CheckStart(CFile& source, uint64_t offset);
    // A necessary condition of CheckStart on the first 512 bytes at the offset, already in memory: false
    // when CheckStart cannot answer 0 there. The sweep asks it before CheckStart, so that a sector that
    // cannot begin a file of this kind costs a byte compare, not a read.
    virtual bool MayStartWith(const uint8_t* sector) const
    {
        (void)sector;
        return true;
    }
    // The quick test of a type that judges exactly the 512 bytes at the offset, on those bytes in memory:
    // what CheckStart would answer, or -1 for a type whose test needs the source itself.
    virtual int CheckSector(const uint8_t* sector)
    {
        (void)sector;
        return -1;
    }
    // A quick test of bytes that may continue a file of this kind broken off at a cluster boundary inside its
    // compressed data, given the file's first bytes `head`: false when they cannot (a JPEG's entropy-coded
    // data has no marker but restarts and stuffed bytes). The rebuild of a split file checks these candidates
    // first and fully.
    virtual bool MayContinueWith(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const
    {
        (void)head, (void)headSize, (void)data, (void)size;
        return true;
    }
    // For a file broken off at byte `at`: the first byte after it where the file's structure states what a
    // continuation must hold there (a PNG's next chunk header, as the chunk lengths before the break tell),
    // read through `read` from the part before the break; 0 when it cannot tell. The rebuild reads those bytes
    // of each candidate and passes over the ones that MayBeHeaderAt turns away. `from` is a header known to
    // lie before `at` (0: none), where the walk may begin; it receives the last header the walk passed.
    virtual uint64_t NextHeaderAfter(const TFileRead& read, uint64_t at, uint64_t& from) const
    {
        (void)read, (void)at, (void)from;
        return 0;
    }
    virtual bool MayBeHeaderAt(const uint8_t* data, size_t size) const
    {
        (void)data, (void)size;
        return true;
    }
    // How many bytes past a break the analysis must verify before a continuation counts as the file's own: a
    // decoder takes some foreign bytes for its own before it fails, so by default one whole cluster; a type
    // whose good marks end only where a checksum verified needs few.
    virtual uint64_t ContinuationProof(uint64_t clusterBytes) const { return clusterBytes; }
    // False for a type whose check verifies its headers and lengths but not its data (uncompressed pixels):
    // such a file is never called verified as a whole.
    virtual bool ChecksItsData() const { return true; }
    // Where a file keeps uncompressed pixel rows (a bitmap's, a document's raw channels), read through `read`
    // (up to `count` bytes at byte `at` of the file as it now stands; returns how many came): for each plane
    // of rows its first row's byte, the bytes from one row to the next and the end of its last row. False
    // when it has none (or they are compressed). The rows of such planes have no check of their own; a split
    // file is joined where they continue each other.
    virtual bool GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const
    {
        (void)read, (void)planes;
        return false;
    }
    // For a type whose header names a structure that writers put after the data (a TIFF's first directory):
    // that structure's offset in the file from its first bytes `head`, 0 when there is none. A file split in
    // pieces reads it from the wrong place; the rebuild looks for it at the cluster offset it must have.
    virtual uint64_t TrailerOffset(const uint8_t* head, size_t size) const
    {
        (void)head, (void)size;
        return 0;
    }
    // Whether `data` may be that structure of the file whose first bytes are `head`.
    virtual bool MayBeTrailer(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const
    {
        (void)head, (void)headSize, (void)data, (void)size;
        return false;
    }
    virtual int ReservedProbe1(uint64_t, uint64_t) { return 2; }
    virtual int ReservedProbe2(uint64_t, uint64_t, uint64_t) { return 2; }
    // Deep analysis of a candidate positioned at its first byte: 1 when verified to the format's own end.
    virtual int Analyse(CVirtualFile& file) = 0;
    virtual int Identify(CVirtualFile& file) { return Analyse(file); }
    virtual int AnalyseEx(CVirtualFile& file) { return Analyse(file); }
    virtual int GetSubtype(int /*ignored*/) const { return m_nSubtype; }

    // Attribute texts "" and values 0, subtype = this type's, variant = the default variant.
    void ResetAttributes(CVirtualFile& file) const;
    // The analysis of a picture type over its analysis file: the attributes reset, then `check` (its
    // structure check over any analysis source) over the file.
    int AnalyseFile(CVirtualFile& file, const std::function<int(CAnalysisSource&)>& check) const;
    // Gives `name` the default extension when its extension is not one of the type's.
    void FixExtension(std::u16string& name) const;
    // Whether `extension` (without its dot, any case) is one of the type's own or alias extensions.
    bool HasExtension(std::u16string_view extension) const;
    // Appends a variant text to the manager; returns its index.
    int AddVariant(const std::u16string& text);

    int m_nIndex = -1;
    int m_nSubtype = -1;
    int m_nDefaultVariant = -1;
    bool m_bSystemStructure = false;
    std::u16string m_strName;
    std::u16string m_strDescription;
    std::u16string m_strExtensions;
    std::vector<std::u16string> m_arrExtensions;
    // Further extensions that FixExtension keeps as correct without listing them in the catalogue: formats
    // built on this one (camera raw files on TIFF, large documents on PSD).
    std::vector<std::u16string> m_arrAliasExtensions;
    std::u16string m_strDefaultExt;
    uint64_t m_nFixedSize = 0;
    CFileTypeManager* m_pManager = nullptr;
    CResManager* m_pTexts = nullptr;
};

using CFileTypeArray = std::vector<CFileType*>;

// A type accepted for files that a file system lists but no recogniser knows.
class CUnknownFileType : public CFileType {
public:
    CUnknownFileType(CFileTypeManager* manager, CResManager* texts);
    int Analyse(CVirtualFile& file) override;
};

// One record per registered type: the strings it points at belong to the texts object or the type.
struct CFileSubtype {
    const std::u16string* name = nullptr;
    const std::u16string* description = nullptr;
    const std::u16string* extensions = nullptr;
    uint32_t category = 0;
};

struct CFileFormatVariant {
    std::u16string description;
};

class CFileTypeManager {
public:
    CFileTypeManager() = default;
    virtual ~CFileTypeManager();
    CFileTypeManager(const CFileTypeManager&) = delete;
    CFileTypeManager& operator=(const CFileTypeManager&) = delete;

    // Empties the type list (without deleting) and creates the types in registration order.
    virtual void RegisterTypes(CResManager* texts) = 0;
    // Registers the types, copies the category texts and builds the catalogue.
    void Initialize(CResManager* texts);
    void DeleteTypes();

    const TTypeCatalog* GetCatalog() const { return &m_catalog; }
    // The registered type that lists `extension` (without its dot, any case) among its own, or null: how a
    // type finds another whose pictures its files may hold.
    CFileType* FindByExtension(std::u16string_view extension) const;

    CFileTypeArray m_arrTypes;
    std::vector<std::unique_ptr<CFileType>> m_ownedTypes;
    std::vector<CFileSubtype> m_arrSubtypes;
    std::vector<CFileFormatVariant> m_arrVariants;
    const std::u16string* m_aszCategories[13] = {};
    std::vector<CFileSubtype> m_arrUserSubtypes;
    int m_nCategories = 13;
    int m_nUserSubtypes = 0;

    // Takes ownership of a newly constructed type (the type registered itself in its constructor).
    CFileType* Adopt(std::unique_ptr<CFileType> type)
    {
        CFileType* raw = type.get();
        m_ownedTypes.push_back(std::move(type));
        return raw;
    }

protected:
    template <typename T, typename... Args>
    T* Create(Args&&... args)
    {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        Adopt(std::move(owned));
        return raw;
    }

private:
    // The host-facing catalogue: UTF-16 texts and plain records that stay valid while the engine is loaded.
    TTypeCatalog m_catalog{};
    std::vector<const char16_t*> m_catalogCategories;
    std::vector<TFileSubtypeRecord> m_catalogSubtypes;
};

}  // namespace kvt
