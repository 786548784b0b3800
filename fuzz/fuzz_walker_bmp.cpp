// The BMP walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/bmp/BMPWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CBMPWalker, kvt::TBMPVariants>(data, size);
}
