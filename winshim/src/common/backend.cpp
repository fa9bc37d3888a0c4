/*
 * Picks the video and audio backends from environment variables once per process. The first call
 * of each function runs a lambda that initialises a function-local static, and later calls return
 * that cached value, so later changes to the environment have no effect.
 */
#include "common/backend.h"

#include <cstdlib>
#include <cstring>

namespace winshim {

VideoBackend GetVideoBackend() {
  static const VideoBackend backend = [] {
    const char* v = std::getenv("WINSHIM_VIDEO");
    if (v && std::strcmp(v, "headless") == 0) return VideoBackend::Headless;
    if (v && std::strcmp(v, "x11") == 0) return VideoBackend::X11;
    const char* display = std::getenv("DISPLAY");
    // An unrecognised WINSHIM_VIDEO value falls through to this check, and a DISPLAY that is set
    // but empty counts as absent.
    return (display && *display) ? VideoBackend::X11 : VideoBackend::Headless;
  }();
  return backend;
}

AudioBackend GetAudioBackend() {
  static const AudioBackend backend = [] {
    const char* v = std::getenv("WINSHIM_AUDIO");
    return (v && std::strcmp(v, "null") == 0) ? AudioBackend::Null : AudioBackend::Sdl;
  }();
  return backend;
}

}  // namespace winshim
