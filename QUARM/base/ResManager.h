// The engine texts loaded once at start-up: the thirteen category names and the names and descriptions used
// by the type registrations.
#pragma once

#include <string>

namespace kvt {

class CResManager {
public:
    virtual ~CResManager() = default;
    // Loads every member from the string table; a text the table lacks stays empty.
    void LoadAll();
    // The texts to register types with: `texts` itself, or an object of empty texts when there is none.
    static const CResManager& OrEmpty(const CResManager* texts);

    // Categories 0-12 (texts 88-100).
    std::u16string m_strCategories[13];
    std::u16string m_strEmptyName, m_strEmptyDescription;      // 21, 22
    std::u16string m_strUnknownName, m_strUnknownDescription;  // 23, 24
    std::u16string m_strTARName, m_strTARDescription;          // 111, 112
    std::u16string m_strBMPName, m_strBMPDescription;          // 107, 108
    std::u16string m_strGIFName, m_strGIFDescription;          // 127, 128
    std::u16string m_strJPEGName, m_strJPEGDescription;        // 135, 136
    std::u16string m_strPNGName, m_strPNGDescription;          // 142, 143
    std::u16string m_strPSDName, m_strPSDDescription;          // 144, 145
    std::u16string m_strTIFFName, m_strTIFFDescription;        // 146, 147
    std::u16string m_strMBRName, m_strMBRDescription;          // 9, 17
    std::u16string m_strFATBootName, m_strFATBootDescription;  // 140, 141
    std::u16string m_strPartitionTableName, m_strPartitionTableDescription;  // 138, 139
};

}  // namespace kvt
