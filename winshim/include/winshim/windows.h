// Everything the stand-in offers under the Win32 names.
#pragma once
#include "winshim/windef.h"
#include "winshim/kernel.h"
#include "winshim/crt.h"
#include "winshim/ddraw.h"
#include "winshim/d3d.h"
#include "winshim/d3dx.h"
