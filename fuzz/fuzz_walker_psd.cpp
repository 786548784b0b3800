// The PSD walker on arbitrary bytes held in memory.
#include "WalkerTarget.h"
#include "filetypes/psd/PSDWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kvt::fuzz::RunWalker<kvt::CPSDWalker, kvt::TPSDVariants>(data, size);
}
