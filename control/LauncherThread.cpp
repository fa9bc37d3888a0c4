// The launcher thread. For now it only takes its copy of the page parameters and ends: no game
// is unpacked or started, so the control reports that the game cannot run.
#include <string>

#include "COrvandelMarrowbyControl.h"

DWORD WINAPI COrvandelMarrowbyControl::LauncherThread(LPVOID param) {
  auto* control = static_cast<COrvandelMarrowbyControl*>(param);
  std::u16string parameters[6];
  {
    std::lock_guard<std::mutex> lock(control->parametersMutex);
    const BSTR fields[6] = {control->DownloadUrl, control->Options, control->MSN, control->AnonymousScores,
                            control->HideLogos, control->GameData};
    for (int i = 0; i < 6; ++i)
      if (fields[i]) parameters[i].assign(fields[i], SysStringLen(fields[i]));
  }
  HWND window = control->WindowHandle();
  // The last act on the object: teardown may free it from here on.
  control->launcherEnded = true;
  if (window) InvalidateRect(window, nullptr, TRUE);
  return 0;
}
