/*
 * Checks the registry of file types that a CQUARMApp builds, and the name fixing done by those
 * types. `m_types` holds eight types, six pictures then the FAT and exFAT boot sectors, with their
 * indices, default extensions, flags and default variants. `m_structureTypes` holds three types,
 * with its unknown type first. FixExtension is checked to keep known extensions and to replace or
 * append a type's default extension otherwise. Each test builds its own app, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/TypeManagers.h"

namespace kvt {
namespace {

TEST(FileTypeFramework, RegistrationOrderIndicesAndVariants)
{
    CQUARMApp app;
    const CKVTFileTypeManager& types = app.m_types;
    ASSERT_EQ(types.m_arrTypes.size(), 8u);
    // The two boot-sector types at 6 and 7 have empty default extensions.
    const char16_t* defaults[] = {u".JPG", u".GIF", u".BMP", u".PNG", u".PSD", u".TIFF", u"", u""};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(types.m_arrTypes[i]->m_nIndex, static_cast<int>(i));
        EXPECT_EQ(types.m_arrTypes[i]->m_strDefaultExt, defaults[i]);
        // Only these two boot-sector types count as system structures.
        EXPECT_EQ(types.m_arrTypes[i]->m_bSystemStructure, i >= 6);
    }
    EXPECT_EQ(types.m_nFATBootSectorType, 6);
    EXPECT_EQ(types.m_nExFATBootSectorType, 7);
    EXPECT_EQ(types.m_arrTypes[6]->m_nFixedSize, 512u);
    // Variant indices follow registration order across the manager; default variants as registered.
    ASSERT_EQ(types.m_arrVariants.size(), 27u);
    // The defaults are not always a type's first variant: variant 6 is the GIF87a one, yet GIF's
    // default is 7. The last type, exFAT, has -1, so no variant is its default.
    const int defaultVariants[] = {0, 7, 10, 19, 21, 23, 26, -1};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(types.m_arrTypes[i]->m_nDefaultVariant, defaultVariants[i]) << i;
    EXPECT_EQ(types.m_arrVariants[26].description, u"FAT Boot Sector");
    EXPECT_EQ(types.m_arrVariants[6].description, u"Old GIF format GIF87a, developed in 1987");

    const CKVTFileTypeManager1& structures = app.m_structureTypes;
    ASSERT_EQ(structures.m_arrTypes.size(), 3u);
    // The unknown type is both the first registered structure type and the one `m_pUnknownType`
    // points to.
    EXPECT_EQ(structures.m_arrTypes[0], structures.m_pUnknownType);
    EXPECT_EQ(structures.m_pUnknownType->m_nDefaultVariant, -1);
    EXPECT_EQ(structures.GetCatalog()->nSubtypes, 0u);
    EXPECT_EQ(structures.GetCatalog()->nCategories, 13u);
}

TEST(FileTypeFramework, UnknownTypeNeverMatchesAndAcceptsEverything)
{
    CQUARMApp app;
    CFileType& unknown = *app.m_structureTypes.m_pUnknownType;
    CVirtualFile file;
    // Even an empty virtual file gets 1 from Analyse.
    EXPECT_EQ(unknown.Analyse(file), 1);
    EXPECT_EQ(unknown.m_arrExtensions.size(), 0u);
}

TEST(FileTypeFramework, FixExtension)
{
    CQUARMApp app;
    const CFileType& jpeg = *app.m_types.m_arrTypes[0];
    const CFileType& png = *app.m_types.m_arrTypes[3];
    const CFileType& tiff = *app.m_types.m_arrTypes[5];
    struct Case {
        const CFileType* type;
        std::u16string name, expected;
    } cases[] = {
        {&jpeg, u"photo.dat", u"photo.JPG"},
        {&jpeg, u"photo", u"photo.JPG"},
        {&jpeg, u"photo.jpeg", u"photo.jpeg"},
        {&jpeg, u"\\old.photos\\photo", u"\\old.photos\\photo.JPG"},
        {&jpeg, u"C:photo", u"C:photo.JPG"},
        {&jpeg, u"\\a\\b.JfIf", u"\\a\\b.JfIf"},
        {&tiff, u"scan.tif", u"scan.tif"},
        {&tiff, u"scan.tga", u"scan.TIFF"},
        // Files built on the formats keep the extensions they carry: multi-picture JPEG, animated PNG and
        // the camera raw files that are TIFF inside; Sigma's X3F is no TIFF.
        {&jpeg, u"\\DCIM\\DSCF0001.MPO", u"\\DCIM\\DSCF0001.MPO"},
        {&png, u"spinner.apng", u"spinner.apng"},
        {&png, u"spinner.mng", u"spinner.PNG"},
        {&tiff, u"SDIM0001.X3F", u"SDIM0001.TIFF"},
    };
    // Camera raw extensions that are TIFF inside; FixExtension must keep every one of them, in
    // either case.
    for (const char16_t* raw : {u"IIQ", u"3fr", u"ERF", u"MOS", u"kdc", u"DCR", u"MEF", u"SRW", u"PEF", u"nrw", u"SR2",
                                u"SRF", u"RWL", u"CR2", u"NEF", u"DNG", u"ARW"}) {
        std::u16string name = u"IMG_0001." + std::u16string(raw);
        const std::u16string before = name;
        tiff.FixExtension(name);
        EXPECT_EQ(name, before);
    }
    for (const Case& c : cases) {
        std::u16string name = c.name;
        c.type->FixExtension(name);
        EXPECT_EQ(name, c.expected) << ToUtf8(c.name);
    }
    // A type without extensions (a boot sector) leaves names alone.
    std::u16string name = u"boot.bin";
    // Index 6 is the FAT boot sector, whose default extension is empty.
    app.m_types.m_arrTypes[6]->FixExtension(name);
    EXPECT_EQ(name, u"boot.bin");
}

}  // namespace
}  // namespace kvt
