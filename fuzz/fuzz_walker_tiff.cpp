// The TIFF walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/tiff/TIFFWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CTIFFWalker, kvt::TTIFFVariants>(data, size);
}
