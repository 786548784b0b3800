/*
 * Implements type registration and the helpers shared by every file type. A type's constructor
 * appends itself and a subtype record to its manager, taking its index and subtype number from the
 * list sizes, and splits its extension list. Initialize has the concrete manager create the types,
 * then builds the host catalogue from the subtypes that have a user category. AnalyseFile resets a
 * file's attributes before it runs a structure check over the file through a file analysis source.
 */
#include "filetypes/framework/FileType.h"

#include "filetypes/framework/AnalysisSource.h"

#include "base/ResManager.h"
#include "platform/Text.h"
#include "storage/VirtualFile.h"

namespace kvt {

CFileType::CFileType(CFileTypeManager* manager, CResManager* texts, bool systemStructure,
                     const std::u16string& name, const std::u16string& description,
                     const std::u16string& extensions, const std::u16string& defaultExt, uint32_t category,
                     uint64_t fixedSize)
    : m_bSystemStructure(systemStructure), m_strDescription(description), m_strExtensions(extensions),
      m_strDefaultExt(defaultExt), m_nFixedSize(fixedSize), m_pManager(manager), m_pTexts(texts)
{
    (void)name;
    // Without a manager the type gets no index or subtype, and both stay at -1.
    if (m_pManager) {
        // Index and subtype number are the list sizes before each push, so they follow
        // registration order.
        m_nIndex = static_cast<int>(m_pManager->m_arrTypes.size());
        m_pManager->m_arrTypes.push_back(this);
        // The subtype record points at strings that outlive it: the name and description texts of the texts
        // object when they are its members, otherwise this type's own copies.
        CFileSubtype subtype;
        // The record holds pointers to this type's members, so m_strName can be assigned after
        // them; they stay valid while the type exists.
        subtype.name = &m_strName;
        subtype.description = &m_strDescription;
        subtype.extensions = &m_strExtensions;
        subtype.category = category;
        m_strName = name;
        m_nSubtype = static_cast<int>(m_pManager->m_arrSubtypes.size());
        m_pManager->m_arrSubtypes.push_back(subtype);
    }
    // Splits on ';': ".bmp;.dib" finds ';' at 4 and keeps ".bmp", then from 5 finds none, keeps
    // ".dib" and ends at 10.
    size_t start = 0;
    while (start <= m_strExtensions.size()) {
        size_t cut = m_strExtensions.find(u';', start);
        if (cut == std::u16string::npos) cut = m_strExtensions.size();
        // Empty pieces from a leading, doubled or trailing ';', or from an empty list, are
        // skipped.
        if (cut > start) m_arrExtensions.push_back(m_strExtensions.substr(start, cut - start));
        start = cut + 1;
    }
    m_nDefaultVariant = -1;
}

CFileType::~CFileType() = default;

int CFileType::CheckStart(CFile& /*source*/, uint64_t /*offset*/)
{
    return 2;
}

int CFileType::AnalyseFile(CVirtualFile& file, const std::function<int(CAnalysisSource&)>& check) const
{
    // Resetting first means no attribute set by an earlier analysis of the same file survives when
    // the check sets none.
    ResetAttributes(file);
    CFileAnalysisSource source(file);
    return check(source);
}

void CFileType::ResetAttributes(CVirtualFile& file) const
{
    file.SetAttributeText1(u"");
    file.SetAttributeText2(u"");
    file.SetAttributeText3(u"");
    file.SetAttributeValue1(0);
    file.SetAttributeValue2(0);
    file.SetAttributeValue3(0);
    file.SetSubtype(m_nSubtype);
    file.SetVariant(m_nDefaultVariant);
}

void CFileType::FixExtension(std::u16string& name) const
{
    // A type with no extensions or no default leaves every name as it is.
    if (m_arrExtensions.empty() || m_strDefaultExt.empty()) return;
    // Only a dot after the last backslash or colon counts: "dir.x\file" has no extension and gets
    // the default appended whole, while "photo.dat" is cut to "photo" before the default is
    // appended.
    size_t cut = name.find_last_of(u".\\:");
    bool hasExtension = cut != std::u16string::npos && name[cut] == u'.';
    std::u16string_view extension;
    if (hasExtension) extension = std::u16string_view(name).substr(cut + 1);
    if (HasExtension(extension)) return;
    if (hasExtension) name.resize(cut);
    name += m_strDefaultExt;
}

bool CFileType::HasExtension(std::u16string_view extension) const
{
    for (const auto* list : {&m_arrExtensions, &m_arrAliasExtensions})
        for (const std::u16string& candidate : *list) {
            std::u16string_view known = candidate;
            // A stored leading dot is ignored, so ".jpg" in the list matches "JPG".
            if (!known.empty() && known.front() == u'.') known.remove_prefix(1);
            if (EqualNoCase(extension, known)) return true;
        }
    return false;
}

int CFileType::AddVariant(const std::u16string& text)
{
    if (!m_pManager) return -1;
    // All variants go into the manager's one shared list, so the index counts across all types,
    // not per type.
    m_pManager->m_arrVariants.push_back(CFileFormatVariant{text});
    return static_cast<int>(m_pManager->m_arrVariants.size() - 1);
}

CUnknownFileType::CUnknownFileType(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, texts ? texts->m_strUnknownName : std::u16string(),
                texts ? texts->m_strUnknownDescription : std::u16string(), u"", u"", kCategoryUnknown, 0)
{
}

int CUnknownFileType::Analyse(CVirtualFile& /*file*/)
{
    return 1;
}

CFileTypeManager::~CFileTypeManager()
{
    DeleteTypes();
}

void CFileTypeManager::Initialize(CResManager* texts)
{
    RegisterTypes(texts);
    // Thirteen user categories, numbered 0 to 12; without a texts object they stay null and the
    // catalogue shows an empty string.
    for (int i = 0; i < 13; ++i) m_aszCategories[i] = texts ? &texts->m_strCategories[i] : nullptr;
    m_nCategories = 13;

    m_arrUserSubtypes.clear();
    // Only subtypes of categories 0 to 12 reach the catalogue, so kCategoryUnknown and
    // kCategorySystem stay out.
    for (const CFileSubtype& subtype : m_arrSubtypes)
        if (subtype.category <= 12) m_arrUserSubtypes.push_back(subtype);
    m_nUserSubtypes = static_cast<int>(m_arrUserSubtypes.size());

    static const char16_t kEmpty[] = u"";
    // The catalogue points into these vectors and into the types' strings, so each Initialize
    // rebuilds it.
    m_catalogCategories.clear();
    for (int i = 0; i < 13; ++i)
        m_catalogCategories.push_back(m_aszCategories[i] ? m_aszCategories[i]->c_str() : kEmpty);
    m_catalogSubtypes.clear();
    for (const CFileSubtype& subtype : m_arrUserSubtypes) {
        TFileSubtypeRecord record{};
        record.name = subtype.name ? subtype.name->c_str() : kEmpty;
        record.description = subtype.description ? subtype.description->c_str() : kEmpty;
        record.extensions = subtype.extensions ? subtype.extensions->c_str() : kEmpty;
        record.category = subtype.category;
        m_catalogSubtypes.push_back(record);
    }
    m_catalog.nCategories = 13;
    m_catalog.nSubtypes = static_cast<uint32_t>(m_catalogSubtypes.size());
    m_catalog.pCategories = m_catalogCategories.data();
    // An empty subtype list gives a null pointer, not an empty vector's data.
    m_catalog.pSubtypes = m_catalogSubtypes.empty() ? nullptr : m_catalogSubtypes.data();
}

CFileType* CFileTypeManager::FindByExtension(std::u16string_view extension) const
{
    // Only each type's own extensions are compared, as stored, not its aliases; the first type in
    // registration order that lists the extension is returned.
    for (CFileType* type : m_arrTypes)
        for (const std::u16string& own : type->m_arrExtensions)
            if (EqualNoCase(extension, own)) return type;
    return nullptr;
}

void CFileTypeManager::DeleteTypes()
{
    // The raw list is emptied first, then clearing the owning list destroys the types it adopted.
    m_arrTypes.clear();
    m_ownedTypes.clear();
}

}  // namespace kvt
