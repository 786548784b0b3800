// Recovering found items: writing one to a file, or copying a byte range of it into a buffer. Both follow
// the item's run map sector by sector through the source's data reader; unreadable parts become zeros.
#pragma once

#include <cstdint>
#include <string>

#include "base/Communicator.h"
#include "findings/Options.h"
#include "storage/VirtualFile.h"

namespace kvt {

class CRecoverySource;

class COutputTree;

enum class ERecoverResult {
    kWritten,     // the file was written to its end
    kIncomplete,  // written with every byte there is, but less than whole (cut, unreadable in part, all zeros)
    kFailed,   // this item could not be written; others may be
    kHalt      // the output medium takes nothing more (full, read-only, failing): the recovery ends
};

// The name given to an item whose name from the medium leaves nothing once made safe.
inline constexpr char16_t kUnnamedItem[] = u"Unnamed";

// Writes the item at `position` to `targetPath` (explicitTarget) or below the output folder of `tree` with
// the item's long path. A file whose copy fails or is stopped is removed again. A host's stop answer throws
// the stop exception.
ERecoverResult RecoverItem(CRecoverySource& source, uint64_t position, bool explicitTarget,
                           const std::u16string& targetPath, COutputTree* tree, const CCommunicator& communicator,
                           const CRecoverOptions& options);


// Copies up to `length` bytes of the item's data from `start` into `buffer`; returns the bytes delivered.
uint64_t ReadItemBytes(CRecoverySource& source, uint64_t position, uint64_t start, uint64_t length, uint8_t* buffer,
                       const CCommunicator& communicator);

}  // namespace kvt
