// The TIFF type on a source, as the scan uses it: the quick recogniser at sector offsets of an image file,
// and the analysis through a virtual file, which reports the measured end as the declared size and reads
// up to it.
#include <gtest/gtest.h>

#include "base/ResManager.h"
#include "filetypes/framework/FileType.h"
#include "filetypes/tiff/TIFFFileType.h"
#include "filetypes/tiff/TiffTestKit.h"
#include "platform/Text.h"
#include "storage/FileEx.h"
#include "storage/VirtualFile.h"
#include "support/RawImage.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

class TiffTypes : public CFileTypeManager {
public:
    TiffTypes() { Initialize(&m_texts); }
    void RegisterTypes(CResManager* texts) override { tiff = Create<CTIFFFileType2>(this, texts); }
    CTIFFFileType2* tiff = nullptr;

private:
    CResManager m_texts;
};

TEST(TiffType, QuickTestAndAnalysisOnAnImageFile)
{
    TiffTypes types;
    const std::vector<uint8_t> dng = MakeDngLike(70000);
    std::vector<uint8_t> signatureOnly = RandomBytes(512, 6);
    const uint8_t header[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
    std::copy(header, header + 8, signatureOnly.begin());

    RawImageBuilder image(8192, 31);
    image.Place(1024, signatureOnly);
    image.Place(4096, dng);
    image.Place(4096 + dng.size(), RandomBytes(5000, 32));
    TempDir dir;
    image.Write(dir.File("image.bin"));
    CFileEx reader;
    ASSERT_TRUE(reader.Open(FromUtf8(dir.File("image.bin")), CFile::modeRead | CFile::typeBinary, nullptr));

    EXPECT_EQ(types.tiff->CheckStart(reader, 4096), 0);
    EXPECT_NE(types.tiff->CheckStart(reader, 1024), 0);  // signature, then random entries
    EXPECT_NE(types.tiff->CheckStart(reader, 0), 0);
    EXPECT_NE(types.tiff->CheckStart(reader, image.Bytes().size() + 512), 0);  // beyond the source

    CRunMap runMap;
    CVirtualFile file;
    ASSERT_TRUE(file.Open(&reader, 4096, &runMap, 512, 8, nullptr, false));
    EXPECT_EQ(types.tiff->Identify(file), 1);
    EXPECT_EQ(file.GetResult().uDeclaredSize, dng.size());
    EXPECT_EQ(file.GetResult().uExtendedTo, dng.size());
    EXPECT_EQ(file.GetResult().uGoodEnd, dng.size());
    EXPECT_EQ(file.GetAttributes().m_nSubtype, types.tiff->m_nSubtype);
}

}  // namespace
}  // namespace kvt::test
