// The registration table: every volume kind has its boot-sector type among the picture-type manager's types
// and its directory-entry type among the structure types; the engine's kinds, the stages' slots and the named
// fields all point at the table's types.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/VolumeKind.h"
#include "interface/QUARMApp.h"
#include "scan/Registration.h"

namespace kvt::test {
namespace {

TEST(Registration, EveryVolumeKindHasItsTypesAndTheNamedFieldsPointAtThem)
{
    CQUARMApp app;
    const auto& rows = VolumeKindRows();
    const auto& content = ContentTypeRows();
    ASSERT_EQ(app.m_types.m_arrTypes.size(), content.size() + rows.size());
    // The sweep tries the pictures first, then the boot sectors.
    for (size_t i = 0; i < content.size(); ++i) EXPECT_FALSE(app.m_types.m_arrTypes[i]->m_bSystemStructure) << i;
    ASSERT_EQ(app.m_types.m_arrBootSectorTypes.size(), rows.size());
    ASSERT_EQ(app.m_structureTypes.m_arrDirEntryTypes.size(), rows.size());
    ASSERT_EQ(app.m_engine.m_volumeKinds.size(), rows.size());
    const std::vector<CVolumeKindSlot> slots = app.m_engine.GetVolumeKinds();
    ASSERT_EQ(slots.size(), rows.size());

    struct Named {
        const char* name;
        int bootSectorType;
        CFileType* dirEntryType;
    } named[] = {
        {"FAT", app.m_types.m_nFATBootSectorType, app.m_structureTypes.m_pFATDirEntryType},
        {"exFAT", app.m_types.m_nExFATBootSectorType, app.m_structureTypes.m_pExFATDirEntryType},
    };
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        const int boot = app.m_types.m_arrBootSectorTypes[k];
        ASSERT_GE(boot, static_cast<int>(content.size()));
        ASSERT_LT(boot, static_cast<int>(app.m_types.m_arrTypes.size()));
        EXPECT_EQ(app.m_types.m_arrTypes[static_cast<size_t>(boot)]->m_nIndex, boot);
        EXPECT_TRUE(app.m_types.m_arrTypes[static_cast<size_t>(boot)]->m_bSystemStructure);
        CFileType* dir = app.m_structureTypes.m_arrDirEntryTypes[k];
        ASSERT_NE(dir, nullptr);
        EXPECT_NE(dir, app.m_structureTypes.m_pUnknownType);
        EXPECT_EQ(app.m_engine.m_volumeKinds[k]->GetDirEntryType(), dir);
        EXPECT_EQ(slots[k].kind, app.m_engine.m_volumeKinds[k].get());
        EXPECT_EQ(slots[k].bootSectorType, boot);
        EXPECT_EQ(slots[k].dirEntryType, dir);
        for (const Named& n : named)
            if (std::strcmp(n.name, rows[k].name) == 0) {
                EXPECT_EQ(n.bootSectorType, boot);
                EXPECT_EQ(n.dirEntryType, dir);
            }
    }
    // Each kind's types are its own.
    for (size_t a = 0; a < rows.size(); ++a)
        for (size_t b = a + 1; b < rows.size(); ++b) {
            EXPECT_NE(app.m_types.m_arrBootSectorTypes[a], app.m_types.m_arrBootSectorTypes[b]);
            EXPECT_NE(app.m_structureTypes.m_arrDirEntryTypes[a], app.m_structureTypes.m_arrDirEntryTypes[b]);
        }
}

}  // namespace
}  // namespace kvt::test
