// The image-conversion library: turns a picture the program's own decoders cannot read (PSD, TIFF) into
// one they can. C entry points, loaded by the program at run time; the program works without it.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

#define KVT_IM_EXPORT __attribute__((visibility("default")))

// Starts the converter with its resource limits; null when it cannot work.
KVT_IM_EXPORT void* InitMagick(void);

// Reads `srcPath` (UTF-16, NUL-terminated) and writes `dstPath`; the written format follows the destination's
// extension (.bmp or .png). Only picture formats a found file can have are read, and the source's own
// extension names the one tried. Returns non-zero when the destination was written. Safe to call from one
// thread at a time per handle.
KVT_IM_EXPORT int32_t MagickConvert(void* handle, const char16_t* srcPath, const char16_t* dstPath);

// Ends the converter started by InitMagick.
KVT_IM_EXPORT void FinalizeMagick(void* handle);

#ifdef __cplusplus
}
#endif
