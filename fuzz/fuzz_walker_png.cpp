// The PNG walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/png/PNGWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CPNGWalker, kvt::TPNGVariants>(data, size);
}
