/*
 * Fills the engine-text members from the engine's string table and gives type registrations a
 * fallback object of empty texts. LoadAll reads each text by its fixed id through LoadEngineText,
 * and OrEmpty lets a caller pass a null manager and still get texts.
 */
#include "base/ResManager.h"

#include <cstdint>
#include <utility>

#include "base/EngineTexts.h"

namespace kvt {

const CResManager& CResManager::OrEmpty(const CResManager* texts)
{
    // A function-local static is built once, on the first call, so the returned reference outlives
    // every caller.
    static const CResManager empty;
    return texts ? *texts : empty;
}

void CResManager::LoadAll()
{
    auto load = [](std::u16string& member, uint16_t id) {
        bool found = false;
        std::u16string text = LoadEngineText(id, &found);
        // Only a text the table reports as found replaces the member, so a missing id leaves the
        // member as it was.
        if (found) member = std::move(text);
    };
    // Category i takes text 88 + i: category 0 is text 88 and category 12 is text 100.
    for (uint16_t i = 0; i < 13; ++i) load(m_strCategories[i], static_cast<uint16_t>(88 + i));
    load(m_strEmptyName, 21);
    load(m_strEmptyDescription, 22);
    load(m_strUnknownName, 23);
    load(m_strUnknownDescription, 24);
    load(m_strTARName, 111);
    load(m_strTARDescription, 112);
    load(m_strBMPName, 107);
    load(m_strBMPDescription, 108);
    load(m_strGIFName, 127);
    load(m_strGIFDescription, 128);
    load(m_strJPEGName, 135);
    load(m_strJPEGDescription, 136);
    load(m_strPNGName, 142);
    load(m_strPNGDescription, 143);
    load(m_strPSDName, 144);
    load(m_strPSDDescription, 145);
    load(m_strTIFFName, 146);
    load(m_strTIFFDescription, 147);
    load(m_strMBRName, 9);
    load(m_strMBRDescription, 17);
    load(m_strFATBootName, 140);
    load(m_strFATBootDescription, 141);
    load(m_strPartitionTableName, 138);
    load(m_strPartitionTableDescription, 139);
}

}  // namespace kvt
