// Which backend stands behind the window/display and sound interfaces. Chosen once at start-up.
#pragma once

namespace winshim {

enum class VideoBackend { X11, Headless };
enum class AudioBackend { Sdl, Null };

// WINSHIM_VIDEO=x11|headless; without it X11 when DISPLAY is set, else headless.
VideoBackend GetVideoBackend();
// WINSHIM_AUDIO=sdl|null; without it SDL (which falls back to null when no device opens).
AudioBackend GetAudioBackend();

}  // namespace winshim
