// One picture format's walker on arbitrary bytes in memory, as the scan would hand it a candidate. A walk
// may accept or refuse; it must end, stay within its bounds and never mark bytes that are not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"

namespace kvt::fuzz {

template <class Walker, class Variants>
int RunWalker(const uint8_t* data, size_t size)
{
    CMemoryAnalysisSource source(std::vector<uint8_t>(data, data + size));
    const Variants variants;
    Walker walker(source, variants);
    const int result = walker.Analyse();
    if (result != 0 && result != 1) std::abort();
    // The bytes a walk verified are bytes it was given.
    if (source.GetGoodEnd() > size) std::abort();
    return 0;
}

}  // namespace kvt::fuzz
