// The D3DX utility calls of the display code: texture creation and loading, matrices.
#pragma once
#include "winshim/d3d.h"

enum D3DX_SURFACEFORMAT {
  D3DX_SF_UNKNOWN = 0,
  D3DX_SF_R8G8B8 = 1,
  D3DX_SF_A8R8G8B8 = 2,
  D3DX_SF_X8R8G8B8 = 3,
  D3DX_SF_R5G6B5 = 4,
  D3DX_SF_R5G5B5 = 5,
  D3DX_SF_PALETTE4 = 6,
  D3DX_SF_PALETTE8 = 7,
  D3DX_SF_A1R5G5B5 = 8,
  D3DX_SF_X4R4G4B4 = 9,
  D3DX_SF_A4R4G4B4 = 10,
};

enum D3DX_FILTERTYPE {
  D3DX_FT_POINT = 0x01,
  D3DX_FT_LINEAR = 0x02,
  D3DX_FT_DEFAULT = 0x80000000,
};

inline constexpr DWORD D3DX_TEXTURE_NOMIPMAP = 1 << 8;
inline constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu;

inline constexpr HRESULT D3DXERR_INVALIDPARAMETER = E_INVALIDARG;

struct D3DXMATRIX : D3DMATRIX {};

HRESULT D3DXInitialize();
HRESULT D3DXUninitialize();
// Makes a texture of at least *width x *height in *format (the format may be changed to the closest
// supported one); the size is kept as asked. mipLevels may be null (full chain unless NOMIPMAP).
HRESULT D3DXCreateTexture(IDirect3DDevice7* device, LPDWORD flags, LPDWORD width, LPDWORD height,
                          D3DX_SURFACEFORMAT* format, void* palette, IDirectDrawSurface7** texture,
                          LPDWORD mipLevels);
// Converts source pixels into mip level `level` of the texture (D3DX_DEFAULT: level 0, then every
// lower level is rebuilt from it). A null rect means the whole level; pitch 0 means tightly packed.
HRESULT D3DXLoadTextureFromMemory(IDirect3DDevice7* device, IDirectDrawSurface7* texture, DWORD level,
                                  void* source, void* palette, D3DX_SURFACEFORMAT sourceFormat,
                                  DWORD sourcePitch, const RECT* destRect, D3DX_FILTERTYPE filter);

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Left-handed off-centre orthographic projection: x in [l, r] -> [-1, 1], y in [b, t] -> [-1, 1],
// z in [zn, zf] -> [0, 1].
D3DXMATRIX* D3DXMatrixOrthoOffCenter(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf);
