// A picture held inside another picture's data (the JPEG or PNG stream of a bitmap) checked by its own file
// type: the type's ordinary analysis runs over an analysis file that is a window on the outer walk's source.
// The inner type sees a file that starts at 0 where its stream starts; its reads go through the outer
// source (and so stay inside the outer walk's segment), its good and bad marks land on the outer file at
// their true places, and what describes a whole file (variant, subtype, attribute texts, declared size) stays
// with the window, so that the outer file keeps its own.
#pragma once

#include <cstdint>

#include "storage/VirtualFile.h"

namespace kvt {

class CAnalysisSource;
class CFileType;

class CEmbeddedFile final : public CVirtualFile {
public:
    // The window starts at the outer source's position.
    explicit CEmbeddedFile(CAnalysisSource& outer);

    uint32_t Read(void* buffer, uint32_t count) override;
    uint64_t Seek(int64_t offset, uint32_t origin) override;
    uint64_t GetSourceOffset() override { return m_nBase + m_nPosition; }
    void MarkGood(uint64_t position, uint64_t length) override;
    void MarkBad(uint64_t position, uint64_t length) override;
    void SetVariant(int variant) override { m_nInnerVariant = variant; }
    void SetSubtype(int) override {}
    void SetAttributeText1(const std::u16string&) override {}
    void SetAttributeText2(const std::u16string&) override {}
    void SetAttributeText3(const std::u16string&) override {}
    void SetAttributeValue1(uint64_t) override {}
    void SetAttributeValue2(uint64_t) override {}
    void SetAttributeValue3(uint64_t) override {}

    // Where the window starts on the outer source, and the variant the inner type chose.
    uint64_t GetBase() const { return m_nBase; }
    int GetInnerVariant() const { return m_nInnerVariant; }

private:
    CAnalysisSource& m_outer;
    uint64_t m_nBase;
    int m_nInnerVariant = -1;
};

// Runs `type`'s analysis on the stream that starts at `outer`'s position: 1 when the type verified it to its
// own end. The outer source is left wherever the inner walk left it.
int AnalyseEmbedded(CFileType& type, CAnalysisSource& outer);

}  // namespace kvt
