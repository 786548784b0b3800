// Names, times and analysis results of one found item.
#pragma once

#include <cstdint>
#include <string>

namespace kvt {

class CFileAttributes {
public:
    virtual ~CFileAttributes() = default;

    std::u16string m_strText1;  // short path
    std::u16string m_strText2;  // long path
    std::u16string m_strText3;  // descriptive texts left by the type's analysis
    std::u16string m_strText4;
    uint64_t m_nValue1 = 0;  // creation time (64-bit file time)
    uint64_t m_nValue2 = 0;  // last-access time
    uint64_t m_nValue3 = 0;  // last-write time
    int m_nSubtype = 0;
    int m_nVariant = 0;
};

}  // namespace kvt
