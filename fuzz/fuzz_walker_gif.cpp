// The GIF walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/gif/GIFWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CGIFWalker, kvt::TGIFVariants>(data, size);
}
