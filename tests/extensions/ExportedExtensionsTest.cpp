// Programs that load the shared library find the extension functions and
// the kIm records under their plain names, and the records hold their
// values there too; with the library's handle calls, found the same way,
// such a program can make a description, extend it and read it back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extensions/ImageDescriptionExtensions.h"
#include "support/StoredDescription.h"

namespace {

// Loads the built shared library at run time and reaches it through dlsym alone, the way a
// separate program would. Each test makes its own SharedLibrary and checks the handle first,
// printing the loader's message if the load failed. One test looks up a list of names and samples
// some records and one function. The other casts the found addresses to function types and takes
// one description through allocation, extension, reading back and release. Addresses found this
// way hold only while the SharedLibrary lives, so it is declared first in each test.
class SharedLibrary {
 public:
  SharedLibrary() {
    const std::string path = std::string(SEQ2MOV_BINARY_DIR) + "/src/libseq2mov.so";
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing one fails
    // here and not at its first call. RTLD_LOCAL keeps its symbols out of the global scope, so the
    // lookups have to go through this handle.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror describes the latest failure and its text may be overwritten by later dl calls, so
    // it is copied at once.
    if (m_handle == nullptr) m_error = dlerror();
  }
  ~SharedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  // A copy would close the same handle a second time in its destructor.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  void* handle() const { return m_handle; }
  const std::string& error() const { return m_error; }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace

TEST(ExportedExtensions, EveryFunctionAndRecordIsFoundByItsPlainName) {
  SharedLibrary lib;
  ASSERT_NE(lib.handle(), nullptr) << lib.error();
  for (const char* name :
       {"GetImageDescriptionExtensionData", "AddImageDescExtension", "RemoveImageDescExtension", "GetFieldExtData",
        "GetRangeExtData", "GetDpxEExtData", "GetImageInfo", "GetNclcPrimariesString",
        "GetNclcTransferFunctionString", "GetNclcMatrixString", "EndianSwapNCLC", "EndianSwapFIEL", "EndianSwapPASP",
        "EndianSwapCLAP", "EndianSwapGAMA", "EndianSwapRNGE", "EndianSwapDpxE", "kImColorParamsHD",
        "kImColorParamsNTSC", "kImColorParamsPAL", "kImFieldsNTSC", "kImFieldsPAL", "kImFieldsHDi", "kImFieldsProg",
        "kImFieldUnknown", "kImAspectNTSC", "kImAspectNTSC_AE", "kImAspectPAL", "kImAspectPAL_AE", "kImAspectHD",
        "kImApertureNTSC", "kImAperturePAL", "kImApertureHD1080", "kImApertureHD720", "kImGamma601"}) {
    EXPECT_NE(dlsym(lib.handle(), name), nullptr) << name;
  }

  // For a data symbol dlsym gives the address of the object itself, so the result is cast to a
  // pointer to the record, with no call in between.
  const auto* pal =
      static_cast<const NCLCColorInfoImageDescriptionExtension*>(dlsym(lib.handle(), "kImColorParamsPAL"));
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(pal->colorParamType, FourCC("nclc"));
  EXPECT_EQ(pal->primaries, 5);
  EXPECT_EQ(pal->transferFunction, 2);
  EXPECT_EQ(pal->matrix, 6);
  const auto* hd1080 =
      static_cast<const CleanApertureImageDescriptionExtension*>(dlsym(lib.handle(), "kImApertureHD1080"));
  ASSERT_NE(hd1080, nullptr);
  EXPECT_EQ(hd1080->widthN, 1888u);
  EXPECT_EQ(hd1080->heightN, 1062u);

  using NameFn = const char* (*)(int);
  auto matrixName = reinterpret_cast<NameFn>(dlsym(lib.handle(), "GetNclcMatrixString"));
  ASSERT_NE(matrixName, nullptr);
  EXPECT_STREQ(matrixName(6), "kQTMatrix_ITU_R_601_4");
  // Codes without a name still give a text, never a null pointer: 6 is a known matrix, 3 is not.
  EXPECT_STREQ(matrixName(3), "Unknown matrix");
}

// Only what the loaded library exports: the description is made by its
// allocator (the extension functions resize it there), the payload read
// back is measured and released by it too.
TEST(ExportedExtensions, AProgramLoadingTheLibraryMakesExtendsAndReleasesADescription) {
  SharedLibrary lib;
  ASSERT_NE(lib.handle(), nullptr) << lib.error();
  using NewHandleFn = Handle (*)(Size);
  using GetHandleSizeFn = Size (*)(Handle);
  using DisposeHandleFn = void (*)(Handle);
  using AddFn = OSErr (*)(ImageDescriptionHandle, uint32_t, uint32_t, const void*);
  using GetDataFn = OSErr (*)(ImageDescriptionHandle, uint32_t, Handle*);
  using GetDpxEFn = OSErr (*)(ImageDescriptionHandle, uint32_t*);
  using SwapFn = void (*)(DPXEndianImageDescriptionExtension*);
  // dlsym knows nothing of types, so each alias above must match the exported function's signature
  // exactly; neither compiler nor loader would notice a difference.
  const auto newHandle = reinterpret_cast<NewHandleFn>(dlsym(lib.handle(), "NewHandle"));
  const auto handleSize = reinterpret_cast<GetHandleSizeFn>(dlsym(lib.handle(), "GetHandleSize"));
  const auto disposeHandle = reinterpret_cast<DisposeHandleFn>(dlsym(lib.handle(), "DisposeHandle"));
  const auto add = reinterpret_cast<AddFn>(dlsym(lib.handle(), "AddImageDescExtension"));
  const auto getData = reinterpret_cast<GetDataFn>(dlsym(lib.handle(), "GetImageDescriptionExtensionData"));
  const auto getDpxE = reinterpret_cast<GetDpxEFn>(dlsym(lib.handle(), "GetDpxEExtData"));
  const auto swap = reinterpret_cast<SwapFn>(dlsym(lib.handle(), "EndianSwapDpxE"));
  ASSERT_TRUE(newHandle && handleSize && disposeHandle && add && getData && getDpxE && swap);

  const std::vector<uint8_t> stored = testsupport::storedDescriptionBytes(testsupport::StoredDescriptionLayout{});
  Handle h = newHandle(static_cast<Size>(stored.size()));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(handleSize(h), static_cast<Size>(stored.size()));
  std::memcpy(*h, stored.data(), stored.size());
  auto desc = reinterpret_cast<ImageDescriptionHandle>(h);

  // The record is filled in host order and swapped before it is added. The stored payload is
  // therefore compared with the swapped record further down, while GetDpxEExtData is expected to
  // give the host-order constant.
  DPXEndianImageDescriptionExtension little{kDpxELittleEndian};
  swap(&little);
  ASSERT_EQ(add(desc, kDPXEndianImageDescriptionExtension, sizeof(little), &little), noErr);
  // An extension takes 8 bytes for its size and type besides the payload. The handle h stays the
  // same when the block grows, but *h may move, so no pointer into the block is kept across the
  // call.
  EXPECT_EQ(handleSize(h), static_cast<Size>(stored.size() + 8 + sizeof(little)));
  // 99 is a marker: a call that reported noErr without storing a value would leave it and fail the
  // next check.
  uint32_t endian = 99;
  EXPECT_EQ(getDpxE(desc, &endian), noErr);
  EXPECT_EQ(endian, kDpxELittleEndian);

  Handle payload = nullptr;
  ASSERT_EQ(getData(desc, kDPXEndianImageDescriptionExtension, &payload), noErr);
  ASSERT_NE(payload, nullptr);
  // The payload comes back in a handle of its own, without the 8 bytes of size and type, and the
  // caller has to dispose of it.
  ASSERT_EQ(handleSize(payload), static_cast<Size>(sizeof(little)));
  EXPECT_EQ(std::memcmp(*payload, &little, sizeof(little)), 0);
  disposeHandle(payload);
  disposeHandle(h);
}
