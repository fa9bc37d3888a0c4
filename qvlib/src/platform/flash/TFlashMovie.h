// The Flash movie host: a Shockwave Flash control in a child window over the whole game window,
// created through the ActiveX hosting of the system's ATL library and driven through IDispatch.
// Where ATL or the control is missing, a start fails and the caller takes its no-movie path.
#pragma once
#include "winshim/windows.h"

class TFlashHost {
 public:
  HWND control = nullptr;          // the "AtlAxWin" window hosting the control
  HWND blocker = nullptr;          // the window under a non-interactive movie
  IDispatch* dispatch = nullptr;   // the control
  bool savedCursorVisible = true;  // the engine cursor's visibility when the movie was made
  bool interactive = false;        // the movie takes mouse input

  bool GetDispId(const char* name, DISPID* id);
  // Calls a method with up to two string arguments; a text result, when asked for and returned,
  // is a new UTF-8 buffer that the caller frees with delete[].
  bool Invoke(const char* name, const char* first, const char* second, char** result);
  // Reads (put false) or writes one property: a string, else the bool, else the int.
  bool AccessProperty(const char* name, bool put, const char* string, bool* boolean, int* integer);
  // The major version of the control, 0 when it cannot be read.
  int GetFlashVersion();

 private:
  bool ControlAlive() const;
};

class TFlashMovie {
 public:
  explicit TFlashMovie(const char* name);
  ~TFlashMovie();
  TFlashMovie(const TFlashMovie&) = delete;
  TFlashMovie& operator=(const TFlashMovie&) = delete;

  bool Start(bool loop, bool requireVersion6, bool interactive);
  bool Play(bool loop, bool requireVersion6);
  bool IsPlaying();
  // Gives the screen and input back; harmless when called again.
  void Stop();

  TFlashHost* GetHost() const { return mHost; }
  const char* GetName() const { return mName; }

 private:
  char* mName;
  TFlashHost* mHost;
};

// The ProgID and minimum version a start asks for (4, or 6 when required, or a higher
// "flashmajorversion" setting).
void GetFlashProgId(bool requireVersion6, char* progId, size_t size, int* minimumVersion);

LRESULT CALLBACK FlashControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
