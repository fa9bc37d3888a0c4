// Everything the stand-in offers under the Win32 names.
#pragma once
#include "winshim/windef.h"
#include "winshim/kernel.h"
#include "winshim/crt.h"
#include "winshim/fileapi.h"
#include "winshim/shlobj.h"
#include "winshim/guid.h"
#include "winshim/iphlpapi.h"
#include "winshim/dsound.h"
#include "winshim/wininet.h"
#include "winshim/winuser.h"
#include "winshim/process.h"
#include "winshim/shellapi.h"
