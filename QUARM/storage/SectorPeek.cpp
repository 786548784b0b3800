#include "storage/SectorPeek.h"

#include <typeinfo>

#include "storage/CachedReader.h"
#include "storage/DeviceFile.h"
#include "storage/FileEx.h"

namespace kvt {

namespace {

// The source readers whose Read is the cache's own (neither class replaces Read or Seek): only those are
// served from the cache. Any other reader, a class derived from them included, is read as usual.
const CCachedReader* AsCacheReader(const CFile& source)
{
    const std::type_info& type = typeid(source);
    if (type == typeid(CFileEx) || type == typeid(CDeviceFile)) return static_cast<const CCachedReader*>(&source);
    return nullptr;
}

}  // namespace

const uint8_t* PeekBytes(CFile& source, uint64_t offset, uint8_t* buffer, uint32_t count, uint64_t& available)
{
    available = 0;
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset) return nullptr;
    if (const CCachedReader* reader = AsCacheReader(source); reader != nullptr && count != 0) {
        // The block a read would copy from first; it must hold the whole range, or the read goes on in the
        // other block or fills one.
        const READ_CACHE_BLOCK& a = reader->GetBlockA();
        const READ_CACHE_BLOCK& b = reader->GetBlockB();
        const READ_CACHE_BLOCK* hit = a.Holds(offset) ? &a : (b.Holds(offset) ? &b : nullptr);
        if (hit != nullptr && hit->position + hit->count - offset >= count) {
            // A read served wholly by the cache moves the position past the bytes and clears the short-read
            // flag, as this seek does (the position changes).
            source.Seek(static_cast<int64_t>(offset + count), CFile::begin);
            available = hit->position + hit->count - offset;
            return hit->data + (offset - hit->position);
        }
    }
    if (source.Read(buffer, count) != count) return nullptr;
    available = count;
    return buffer;
}

const uint8_t* PeekBytes(CFile& source, uint64_t offset, uint8_t* buffer, uint32_t count)
{
    uint64_t available = 0;
    return PeekBytes(source, offset, buffer, count, available);
}

}  // namespace kvt
