#pragma once
// The part of OpenImageDenoise 2's C API the denoiser calls, declared from the
// library's documented prototypes: the library ships no headers with the
// package we load it from, and it is opened at run time, never linked.
// Handles are opaque; enumerations travel as C ints.

#include <cstddef>
#include <cstdint>

namespace vorn::oidn {

using Device = struct DeviceImpl*;
using Filter = struct FilterImpl*;
using Buffer = struct BufferImpl*;

// OIDNDeviceType.
inline constexpr int32_t kDeviceTypeCuda = 3;
inline constexpr int32_t kDeviceTypeHip = 4;
// OIDNFormat: three IEEE halves per pixel.
inline constexpr int32_t kFormatHalf3 = 259;
// The external-memory type the shared buffer is imported as: an opaque file
// descriptor of a Vulkan allocation.
inline constexpr int32_t kExternalMemoryOpaqueFd = 0x40000001;
// The "quality" the filter runs at.
inline constexpr int32_t kQualityFast = 4;

using PFN_NewDevice = Device (*)(int32_t type);
using PFN_CommitDevice = void (*)(Device device);
using PFN_NewSharedBufferFromFD = Buffer (*)(Device device, int32_t fdType, int fd, size_t byteSize);
using PFN_NewFilter = Filter (*)(Device device, const char* type);
using PFN_SetFilterImage = void (*)(Filter filter, const char* name, Buffer buffer, int32_t format, size_t width, size_t height,
                                    size_t byteOffset, size_t pixelByteStride, size_t rowByteStride);
using PFN_SetFilterInt = void (*)(Filter filter, const char* name, int value);
using PFN_SetFilterBool = void (*)(Filter filter, const char* name, bool value);
using PFN_CommitFilter = void (*)(Filter filter);
using PFN_ExecuteFilter = void (*)(Filter filter);
using PFN_ReleaseBuffer = void (*)(Buffer buffer);
using PFN_ReleaseFilter = void (*)(Filter filter);
using PFN_ReleaseDevice = void (*)(Device device);

}  // namespace vorn::oidn
