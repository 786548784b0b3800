// The JPEG walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/jpeg/JPEGWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CJPEGWalker, kvt::TJPEGVariants>(data, size);
}
