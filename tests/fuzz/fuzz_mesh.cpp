// Mesh files through the model loader, read from a memory file: a loaded mesh never holds an
// index at or beyond its vertex count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/TFile.h"
#include "gfx/TModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kEmpty = 0;
  RegisterMemoryFile("fuzz/model.mesh", size ? data : &kEmpty, static_cast<int>(size));
  TModel model;
  if (model.Init("fuzz/model.mesh"))
    for (uint16_t i : model.GetMesh()->indices)
      if (i >= model.GetMesh()->vertexCount) std::abort();
  RegisterMemoryFile("fuzz/model.mesh", nullptr, 0);
  return 0;
}
