#pragma once
// Handles and enumerations of the graphics layer that every caller sees,
// whatever backend fills the entry table. Values are fixed: they travel through
// asset files, Python bindings and the backend's conversion tables.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// Graphics handles. Each is a heap record owned by the backend: it begins with
// the Allocator it came from and, when a device owns it, the GraphicsDevice.
struct GraphicsDevice;
struct CommandQueue;
struct CommandBuffer;
struct GraphicsBuffer;
struct ConstantBuffer;
struct Texture;
using RenderTexture = Texture;
struct Sampler;
struct ComputeShader;
struct GraphicsPipeline;
struct RtPipeline;
struct BLAS;
struct TLAS;
struct TimestampQuery;
struct VideoSession;
struct Window;
struct SwapChain;
struct ImGuiInstance;

// Signed integer pair of window and image coordinates.
struct int2 {
    int32_t x, y;

    constexpr bool operator==(const int2&) const = default;
};

// Records defined by their own subsystems, passed by pointer here.
struct ShaderSource;
struct GraphicsPipelineDesc;

// Bit-set operators for the flag enumerations below.
#define VORN_GRAPHICS_FLAGS(E)                                                                                     \
    constexpr E operator|(E a, E b) { return E(uint32_t(a) | uint32_t(b)); }                                      \
    constexpr E operator&(E a, E b) { return E(uint32_t(a) & uint32_t(b)); }                                      \
    constexpr E& operator|=(E& a, E b) { return a = a | b; }                                                       \
    constexpr E& operator&=(E& a, E b) { return a = a & b; }                                                       \
    constexpr E operator~(E a) { return E(~uint32_t(a)); }                                                         \
    constexpr bool has_any_flag(E set, E bits) { return (uint32_t(set) & uint32_t(bits)) != 0; }

enum class EGraphicsBackend : uint32_t {
    Vulkan = 1,
    None = 2,
};

enum class EDeviceSelection : uint32_t {
    BestDevice = 0,
    ByVendor = 1,
    ByIndex = 2,
};

enum class EDeviceVendor : uint32_t {
    Intel = 0,
    AMD = 1,
    NVIDIA = 2,
    Other = 3,
};

enum class EDeviceCapability : uint32_t {
    None = 0,
    RayTracing = 0x1,
    ExternalMemory = 0x2,
    ValidationLayer = 0x4,
    VideoEncode = 0x8,
    // The video-encode queue also runs transfers (copies).
    VideoEncodeTransfer = 0x10,
};
VORN_GRAPHICS_FLAGS(EDeviceCapability)

// What the device takes, read from it when it is created; the engine sizes
// dispatches, bindless arrays and buffer bindings from these, never from what
// one driver happens to allow. Until a device is read, each holds the least
// every Vulkan device offers.
struct DeviceLimits {
    // Groups one dispatch may have along x, y and z.
    uint32_t maxComputeWorkGroupCount[3] = {65535, 65535, 65535};
    uint32_t maxComputeWorkGroupSize[3] = {128, 128, 64};
    uint32_t maxComputeWorkGroupInvocations = 128;
    // Bytes of workgroup-shared memory a compute shader may declare.
    uint32_t maxComputeSharedMemorySize = 16384;
    // Bytes one storage-buffer binding may cover.
    uint32_t maxStorageBufferRange = 1u << 27;
    // Instances one top-level acceleration structure may hold, where the
    // device traces rays.
    uint32_t maxAccelerationStructureInstances = (1u << 24) - 1;
    // Triangles one bottom-level acceleration structure may hold, where the
    // device traces rays (maxPrimitiveCount: some drivers report less than
    // the 2^29 - 1 Vulkan asks of them).
    uint32_t maxAccelerationStructurePrimitives = (1u << 29) - 1;
    // Elements of every bindless array (textures, samplers): the device's
    // descriptor limits allow this many, and never more than the engine's
    // fixed ceiling.
    uint32_t bindlessArraySize = 512;
    // Shaders may use 16-bit floats.
    bool shaderFloat16 = false;
    // The bits of the timestamps the graphics queue writes; 0 where it writes
    // none (timestampComputeAndGraphics alone does not say), and nothing can
    // be timed on the GPU.
    uint32_t timestampValidBits = 0;
    // Sample counts (bit n: 2^n samples) that every colour and depth render
    // target takes; every device makes 1 and 4. Integer colour targets may
    // take fewer, which only their creation tells.
    uint32_t msaaSampleCounts = 0x1 | 0x4;
    // The widest and tallest 2D image, the largest area rendered to and the
    // largest viewport: a frame's images cannot be larger than any of them.
    uint32_t maxImageDimension2D = 4096;
    // The widest cube face, the largest volume along each axis, and the
    // layers of an array.
    uint32_t maxImageDimensionCube = 4096;
    uint32_t maxImageDimension3D = 256;
    uint32_t maxImageArrayLayers = 256;
    // Bytes one memory allocation may hold, and the largest device-local
    // heap: every image lives in one allocation from such a heap.
    uint64_t maxMemoryAllocationSize = uint64_t(1) << 30;
    uint64_t maxDeviceLocalHeapSize = uint64_t(1) << 30;
    // Bytes one buffer may hold.
    uint64_t maxBufferSize = uint64_t(1) << 30;
    // The device runs on the host's processors (lavapipe, SwiftShader): its
    // work takes the host's time, a hundred times a GPU's.
    bool cpuDevice = true;
    uint32_t maxFramebufferWidth = 4096;
    uint32_t maxFramebufferHeight = 4096;
    uint32_t maxViewportDimensions[2] = {4096, 4096};
};

// Bottom-level acceleration structures take their storage and scratch from
// shared blocks of this many bytes (a larger one gets a block of its size).
inline constexpr uint64_t kStructureBlockBytes = uint64_t(4) << 20;

// What a memory heap of the device can still take: its bound (the heap's
// size, or the budget VK_EXT_memory_budget gives the process where the
// device reports one), the bytes the process holds of it, the bytes left,
// and the memory allocations left of the device's maxMemoryAllocationCount.
struct DeviceMemoryRoom {
    uint64_t available = 0;
    uint64_t bound = 0;
    uint64_t used = 0;
    uint32_t heap = 0;
    bool budget = false;
    uint32_t allocations = 0;
    uint32_t maxAllocations = 0;
};

enum class ECommandBufferType : uint32_t {
    Graphics = 0,
    VideoEncode = 1,
};

// Where a buffer's memory lives and which transfer directions it serves.
enum class EBufferUsage : uint32_t {
    DeviceLocal = 0,
    Upload = 1,
    Readback = 2,
    AccelerationStructure = 3,
};

// Extra roles a buffer can play; each bit adds to the usage kind's base.
enum class EBufferFlags : uint32_t {
    None = 0,
    VertexBuffer = 0x1,
    IndexBuffer = 0x2,
    IndirectArguments = 0x4,
    AccelerationStructureInput = 0x8,
    ShaderBindingTable = 0x10,
    Exportable = 0x20,
    VideoBitstream = 0x40,
};
VORN_GRAPHICS_FLAGS(EBufferFlags)

// Bit 0 set: the CPU may write the buffer. 0 and 2 are device-local buffers
// the CPU cannot write.
enum class EConstantBufferType : uint32_t {
    DeviceLocal = 0,
    HostVisible = 1,
    Staged = 3,
};

enum class ESamplerFilter : uint32_t {
    Point = 0,
    Linear = 1,
    Anisotropic = 2,
};

enum class ESamplerAddressMode : uint32_t {
    Repeat = 0,
    MirroredRepeat = 1,
    ClampToEdge = 2,
    ClampToBorder = 3,
    MirrorClampToEdge = 4,
};

// Compact sampler description; the defaults are those of the default sampler.
struct SamplerDesc {
    ESamplerFilter filter = ESamplerFilter::Linear;
    ESamplerAddressMode addressU = ESamplerAddressMode::Repeat;
    ESamplerAddressMode addressV = ESamplerAddressMode::Repeat;
    ESamplerAddressMode addressW = ESamplerAddressMode::Repeat;
    uint8_t maxAnisotropy = 1;
    uint8_t minLod = 0;
    uint8_t maxLod = 15;
    float4 borderColor = {0.0f, 0.0f, 0.0f, 1.0f};
};

// Texture dimensions. Layered types take their fourth size as a layer count.
enum class ETextureType : uint32_t {
    Texture1D = 0,
    Texture1DArray = 1,
    Texture2D = 2,
    Texture2DArray = 3,
    Texture3D = 4,
    TextureCube = 5,
    TextureCubeArray = 6,
    // A texture asset whose type is not known yet.
    Unknown = 7,
};

// The engine's pixel formats.
enum class EFormat : uint32_t {
    R8_SNORM = 0,
    R8_UNORM = 1,
    R8_SINT = 2,
    R8_UINT = 3,
    RG8_SNORM = 4,
    RG8_UNORM = 5,
    RG8_SINT = 6,
    RG8_UINT = 7,
    RGB8_SNORM = 8,
    RGB8_UNORM = 9,
    RGB8_SINT = 10,
    RGB8_UINT = 11,
    RGBA8_SNORM = 12,
    RGBA8_UNORM = 13,
    RGBA8_SINT = 14,
    RGBA8_UINT = 15,
    RGBA8_SRGB = 16,
    BGRA8_UNORM = 17,
    BGRA8_SRGB = 18,
    R16_Float = 19,
    R16_SNORM = 20,
    R16_UNORM = 21,
    R16_SINT = 22,
    R16_UINT = 23,
    RG16_Float = 24,
    RG16_SNORM = 25,
    RG16_UNORM = 26,
    RG16_SINT = 27,
    RG16_UINT = 28,
    RGBA16_Float = 29,
    RGBA16_SNORM = 30,
    RGBA16_UNORM = 31,
    RGBA16_SINT = 32,
    RGBA16_UINT = 33,
    R32_Float = 34,
    R32_SINT = 35,
    R32_UINT = 36,
    RG32_Float = 37,
    RG32_SINT = 38,
    RG32_UINT = 39,
    RGB32_Float = 40,
    RGB32_SINT = 41,
    RGB32_UINT = 42,
    RGBA32_Float = 43,
    RGBA32_SINT = 44,
    RGBA32_UINT = 45,
    R64_Float = 46,
    R64_SINT = 47,
    R64_UINT = 48,
    D32_Float = 49,
    D32_Float_S8_UINT = 50,
    D24_UNORM_S8_UINT = 51,
    BC1_RGB_UNORM = 52,
    BC1_RGB_SRGB = 53,
    BC1_RGBA_UNORM = 54,
    BC1_RGBA_SRGB = 55,
    BC3_UNORM = 56,
    BC3_SRGB = 57,
    BC5_SNORM = 58,
    BC5_UNORM = 59,
    RG11B10_Float = 60,
    NV12 = 61,
    Undefined = 62,
};
inline constexpr uint32_t kFormatCount = 62;

enum class ESampleCount : uint8_t {
    Count1 = 0,
    Count2 = 1,
    Count4 = 2,
    Count8 = 3,
};

enum class EResolveMode : uint32_t {
    SampleZero = 0,
    Average = 1,
    Min = 2,
    Max = 3,
};

// Fixed-function state of graphics pipelines, in Vulkan's own order.
enum class EDepthTest : uint32_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessOrEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterOrEqual = 6,
    Always = 7,
};
enum class EStencilTest : uint32_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessOrEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterOrEqual = 6,
    Always = 7,
};

enum class EStencilOperation : uint32_t {
    Keep = 0,
    Zero = 1,
    Replace = 2,
    IncrementAndClamp = 3,
    DecrementAndClamp = 4,
    Invert = 5,
    IncrementAndWrap = 6,
    DecrementAndWrap = 7,
};

enum class EBlendFactor : uint32_t {
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    SrcAlpha = 4,
    OneMinusSrcAlpha = 5,
    DstAlpha = 6,
    OneMinusDstAlpha = 7,
    DstColor = 8,
    OneMinusDstColor = 9,
};

enum class EBlendOperation : uint32_t {
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
    Min = 3,
    Max = 4,
};

enum class EPrimitiveTopology : uint32_t {
    Points = 0,
    Lines = 1,
    Triangles = 2,
};

}  // namespace vorn
