// The Direct3D 7 objects of the software display: the Direct3D interface and the device.
#pragma once
#include <atomic>
#include <vector>

#include "display/core.h"
#include "display/raster.h"
#include "winshim/d3d.h"

namespace winshim::display {

// Comes from DirectDraw::QueryInterface, which hands out a new instance for each IID_IDirect3D7
// request, each starting with its own count of 1.
class Direct3D final : public IDirect3D7 {
 public:
  explicit Direct3D(DirectDraw* owner);
  ~Direct3D();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, void* context) override;
  HRESULT CreateDevice(REFCLSID deviceGuid, IDirectDrawSurface7* target, IDirect3DDevice7** device) override;
  HRESULT EnumZBufferFormats(REFCLSID deviceGuid, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) override;
  // There are no managed textures to evict, so this does nothing and reports success.
  HRESULT EvictManagedTextures() override { return D3D_OK; }

 private:
  // Starts at 1, so the creator's pointer owns the first reference. AddRef increments it
  // atomically and returns the new count.
  std::atomic<ULONG> refs_{1};
  DirectDraw* owner_;  // holds one reference
};

// The description every query of the device answers with.
D3DDEVICEDESC7 DeviceDescription();

// A vertex after transformation: clip-space position (or screen position when pre-transformed).
struct TVertex {
  // After transformation these are clip-space coordinates, with w carried for the perspective
  // divide. For pre-transformed input they are already screen coordinates.
  float x, y, z, w;
  RVertex attr;
};

// Holds one reference on its Direct3D and one on its render target. Both are taken when the device
// is constructed.
class Device final : public IDirect3DDevice7 {
 public:
  Device(Direct3D* d3d, Surface* target);
  ~Device();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override;
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT GetDirect3D(IDirect3D7** direct3D) override;
  HRESULT SetRenderTarget(IDirectDrawSurface7* target, DWORD flags) override;
  HRESULT GetRenderTarget(IDirectDrawSurface7** target) override;
  HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT SetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT GetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT SetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT GetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount, DWORD flags) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount, LPWORD indices,
                               DWORD indexCount, DWORD flags) override;
  HRESULT GetTexture(DWORD stage, IDirectDrawSurface7** texture) override;
  HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) override;

  // Sets the first dimension of tss_ and the size of textures_.
  static constexpr int kStages = 8;
  // Sets the size of lights_, lightOn_ and lightSet_.
  static constexpr int kLights = 8;

 private:
  HRESULT Draw(D3DPRIMITIVETYPE type, DWORD fvf, const void* vertices, DWORD vertexCount, const WORD* indices,
               DWORD indexCount);
  bool BuildRasterState(RasterState* rs);

  std::atomic<ULONG> refs_{1};
  Direct3D* d3d_;    // holds one reference
  Surface* target_;  // holds one reference
  bool inScene_ = false;
  // Room for 256 render-state values, one DWORD each.
  DWORD rs_[256];
  // 32 texture-stage state values for each of the kStages stages.
  DWORD tss_[kStages][32];
  // Every stage starts with no texture.
  Surface* textures_[kStages] = {};
  D3DMATRIX world_, view_, projection_;
  D3DVIEWPORT7 viewport_;
  D3DMATERIAL7 material_;
  D3DLIGHT7 lights_[kLights];
  // Both flag arrays start false for every slot. Keeping them apart lets a slot's enable flag
  // differ from whether it has been given a light.
  bool lightOn_[kLights] = {};
  bool lightSet_[kLights] = {};
  std::vector<TVertex> scratch_;  // transformed vertices, kept between draws
  // A triangle list's vertices on the screen, and whether each is there whole (needs no clipping).
  std::vector<RVertex> screen_;
  // One byte per entry of screen_, used in place of vector<bool> so each flag is a plain
  // addressable byte.
  std::vector<uint8_t> whole_;
  std::vector<FlatLine> flatLines_;  // the batch of a line list, kept between draws
  // Kept as a member next to flatLines_, so it too lasts between draws.
  FlatLinePlans flatPlans_;
};

}  // namespace winshim::display
