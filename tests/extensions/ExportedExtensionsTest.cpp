// Programs that load the shared library find the extension functions and
// the kIm records under their plain names, and the records hold their
// values there too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "extensions/ImageDescriptionExtensions.h"

namespace {

// Holds one dlopen handle for its lifetime. Pointers got from dlsym point into the loaded library,
// so the object must outlive their use.
class SharedLibrary {
 public:
  SharedLibrary() {
    const std::string path = std::string(SEQ2MOV_BINARY_DIR) + "/src/libseq2mov.so";
    // RTLD_NOW resolves the library's undefined functions during loading, so one that can't be
    // found fails here instead of at a first call. RTLD_LOCAL keeps the library's symbols out of
    // the global scope.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Copied at once, because a later dl call may replace the text dlerror returns.
    if (m_handle == nullptr) m_error = dlerror();
  }
  ~SharedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  // A copy would hold the same handle and close it a second time.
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
    // dlsym compares the exact string, so a function exported under its mangled C++ name gives
    // null here.
    EXPECT_NE(dlsym(lib.handle(), name), nullptr) << name;
  }

  const auto* pal =
      static_cast<const NCLCColorInfoImageDescriptionExtension*>(dlsym(lib.handle(), "kImColorParamsPAL"));
  // The fields below are read through this pointer, so a null has to end the test first.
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
  // dlsym carries no type: NameFn has to match the function's real signature, as the compiler
  // can't check it.
  auto matrixName = reinterpret_cast<NameFn>(dlsym(lib.handle(), "GetNclcMatrixString"));
  ASSERT_NE(matrixName, nullptr);
  EXPECT_STREQ(matrixName(6), "kQTMatrix_ITU_R_601_4");
  EXPECT_STREQ(matrixName(3), "Unknown matrix");
}
