// The display's 800 x 600 back buffer as an image for golden comparisons. Header only: the suites
// that include it link the engine themselves.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "support/golden.h"

namespace golden {

inline Image BackBufferFrame() {
  IDirectDrawSurface7* back = TRenderer::Get()->GetDisplayHandler()->GetData()->context->GetBackBuffer();
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  EXPECT_EQ(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  std::vector<uint32_t> px(800 * 600);
  for (int y = 0; y < 600; ++y)
    std::memcpy(&px[size_t(y) * 800], static_cast<uint8_t*>(d.lpSurface) + size_t(y) * size_t(d.lPitch), 800 * 4);
  back->Unlock(nullptr);
  return FromArgb(800, 600, px.data());
}

}  // namespace golden
