// The game side of the control: the page parameters as command-line switches, the carried
// cabinet unpacked into a private folder, and the folder removed again.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "winshim/setupapi.h"
#include "winshim/windows.h"

namespace marrowbyweb {

// The six page parameters as byte strings (the low byte of each UTF-16 unit; null, or a million
// units or more, is empty). Empty counts as not given.
struct PageParameters {
  std::string downloadUrl, options, anonymousScores, hideLogos, gameData, msn;
};
std::string NarrowParameter(const char16_t* text, size_t length);

enum class Parameter { DownloadUrl, Options, AnonymousScores, HideLogos, GameData, Msn };
// Whether the value may reach the command line as that parameter: no blank, quote or control
// byte (GameData: blank-separated parts, each checked so), no switch of another parameter or a
// restricted one in any letter case (the program's own list of its switches), a DownloadUrl that
// is an http or https URL, and no '&' in the parameters that follow the options on the line (the
// options' last value would run on into them).
bool AcceptableParameter(Parameter which, const std::string& value);
// The page's options reduced to the pairs a page may set ("width", "lang"), read as the program
// reads them; empty when none is left.
std::string PageOptions(const std::string& options);

// The game's arguments: "-wnd=<hex>", then each accepted parameter's switch, then " -msn" or
// " -host=<host program>" (nothing after it when the path is unusable).
std::string BuildGameArguments(const PageParameters& parameters, HWND window, const std::string& hostProgram);

// An event text the game may hand to the page: a known portal event name, alone or followed by
// ("argument") whose argument holds no quote, backslash or control byte.
bool IsPortalEventText(const char* text);

}  // namespace marrowbyweb

// The unpack folder of one launcher run (with its trailing separator), empty when none was made,
// and the game started from it while it runs. The launcher's thread writes them; the clean-up of an
// abrupt end reads them on another thread, the folder only once it is whole.
struct UnpackRecord {
  char unpackFolder[MAX_PATH] = {};
  std::atomic<bool> folderWhole{false};
  std::atomic<HANDLE> game{nullptr};
  // Set by the clean-up: nothing more is unpacked, and the game is not started.
  std::atomic<bool> stopped{false};
  // Held while the folder is made and written or the game started from it, never across a call
  // that needs the display; the clean-up waits for it, so nothing lands in the folder after it.
  std::timed_mutex busy;
};

// Makes a private folder under the user's temporary folder, writes the carried cabinet into it
// and unpacks it there, stopping before the next file once the record is stopped. False (and no
// folder) when no private folder can be had, or the record was stopped before one was made.
bool UnpackGameCabinet(UnpackRecord& record, HMODULE module);
// The cabinet walk's callback; the context is the unpack folder.
UINT WINAPI CabinetFileCallback(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);
// Makes every folder level of path up to its last separator (either kind).
void CreateFolderPath(const char* path);
// Removes the folder and everything in it, retrying every 20 ms for 2 s while that fails.
void DeleteFolderTree(const char* path);
// What a host that ends without its teardown leaves behind, undone (the record is the context):
// the unpack is stopped and waited for, the game ended and its folder removed. None of it needs the
// display, and each wait is bounded (2 s).
void EndGameAndRemoveFolder(void* record);
