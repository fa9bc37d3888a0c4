// The program itself, run as a child process on the headless backend: it presents frames and saves
// one as PNG (compared with the stored golden frame), ends in order on SIGINT and SIGTERM, its
// music reaches the sound device, and it refuses bad switches with a reason. On a real X server
// (skipped without one) its own window shows the main menu; on a private one with a window manager
// (openbox, and metacity, which places windows as xfwm4 does; skipped without Xvfb or the window
// manager) it plays full screen and windowed as on a desktop; on a private one without, Shift+Insert
// pastes another program's clipboard into the new player's name field (a large one sent in pieces,
// broken UTF-8 left out, a slow one cut short), and on the Russian layout Control with a letter is
// a shortcut there.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "support/folders.h"
#include "support/golden.h"
#include "support/xdesktop.h"
#include "support/xgrab.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = 0;
  std::string errors;  // the file that receives its standard error

  Child() = default;
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, 0)), errors(std::move(other.errors)) {}
  Child& operator=(Child&&) = delete;
  // A child that a failed assertion left running is killed: it must not outlive the test.
  ~Child() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

using testsupport::EnvironmentWith;
using testsupport::SpawnList;

// Starts the program with extra arguments and environment entries (which replace inherited ones
// of the same name); its standard error goes to a file.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& dir) {
  Child child;
  child.errors = dir + "/stderr.txt";
  std::vector<std::string> argStore = {QV_PROGRAM};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = EnvironmentWith(extraEnv);
  std::vector<char*> argv = SpawnList(argStore), envp = SpawnList(envStore);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, child.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&child.pid, QV_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The exit code; -1 when it ended by a signal, -2 when it was still running at the limit (it is
// then killed).
int WaitExit(pid_t pid, int limitMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (Clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The loudest quarter second of 16-bit stereo output, as RMS: the music may start a while after
// the device opens on a busy machine, so the whole recording's RMS says little.
double LoudestQuarterSecondRms(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  constexpr size_t kWindow = 44100 / 4 * 2;
  double best = 0;
  for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double sumSquares = 0;
    for (size_t i = start; i < start + kWindow; ++i) sumSquares += static_cast<double>(samples[i]) * samples[i];
    best = std::max(best, std::sqrt(sumSquares / kWindow));
  }
  return best;
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A fresh folder under the test's scratch folder.
std::string FreshDir(const std::string& name) {
  const std::string dir = std::string(QV_RENDER_TMP) + "/" + name;
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

// A fresh folder for a test on a desktop, with the home folder its window manager runs on.
std::string FreshDesktopDir(const std::string& name) {
  const std::string dir = FreshDir(name);
  mkdir((dir + "/home").c_str(), 0755);
  return dir;
}

TEST(Program, PresentsFramesAndSavesOneAsPng) {
  const std::string dir = FreshDir("saveframe");
  // One argument, spaces and all; written where the program was started from.
  std::system(("mkdir -p '" + dir + "/with space'").c_str());
  const std::string out = dir + "/with space/frame.png";
  Child child = Spawn({"--saveframe=" + out}, {}, dir);
  ASSERT_NE(child.pid, 0);
  ASSERT_EQ(WaitExit(child.pid, 30000), 0) << ReadFile(child.errors);

  golden::Image frame;
  std::string error;
  ASSERT_TRUE(golden::ReadPng(out, &frame, &error)) << error;
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(frame.height, 600);
  golden::Options options;
  options.outputFolder = QV_RENDER_TMP;
  EXPECT_TRUE(golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/program_first_frame.png", options));

  // The program puts the pointer over the middle of the window: the cursor shows there, light
  // pixels on the black screen, and nowhere else.
  auto lightPixels = [&](int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += frame.At(x, y)[0] > 160 && frame.At(x, y)[1] > 160;
    return n;
  };
  EXPECT_GE(lightPixels(396, 296, 420, 324), 20) << "the cursor is at the pointer";
  EXPECT_EQ(lightPixels(0, 0, 800, 600), lightPixels(396, 296, 420, 324)) << "and nowhere else";
}

class ProgramSignal : public ::testing::TestWithParam<int> {};

// With SDL's audio open (into SDL's file-writing driver), SIGINT and SIGTERM end the program the
// way closing its window does: exit code 0 and the preferences written on the way out. The music
// that played until then was not silent.
TEST_P(ProgramSignal, EndsInOrderAndSavesPreferences) {
  const int sig = GetParam();
  const std::string dir = FreshDir(std::string("signal-") + strsignal(sig));
  const std::string audio = dir + "/audio.raw";
  const std::string prefs = dir + "/xdg/Quillmark/marrowby-annals-veyrant/prefs.dat";
  Child child = Spawn({}, {"XDG_DATA_HOME=" + dir + "/xdg", "WINSHIM_AUDIO=sdl", "SDL_AUDIODRIVER=disk",
                           "SDL_DISKAUDIOFILE=" + audio},
                      dir);
  ASSERT_NE(child.pid, 0);
  // Running with sound: a second of output recorded (the disk driver writes in real time), and
  // the music heard in it or soon after.
  constexpr off_t kSecond = 44100 * 4;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until && waitpid(child.pid, nullptr, WNOHANG) == 0 &&
         (FileSize(audio) < kSecond || LoudestQuarterSecondRms(ReadFile(audio)) <= 500.0))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(FileSize(audio), kSecond) << "the program never got its sound going: " << ReadFile(child.errors);
  // The player's profile is stored at start; taken away now, it must come back on the way out.
  EXPECT_GT(FileSize(prefs), 0) << "the player's profile is stored at start";
  std::remove(prefs.c_str());

  ASSERT_EQ(kill(child.pid, sig), 0);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << "the program ends by itself, with code 0";
  EXPECT_GT(FileSize(prefs), 0) << "the preferences were saved on the way out";

  EXPECT_GT(LoudestQuarterSecondRms(ReadFile(audio)), 500.0) << "the music reached the device";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* says;  // on standard error
};

class ProgramRefusal : public ::testing::TestWithParam<RefusalCase> {};

// What the program cannot do it refuses at once, saying why.
TEST_P(ProgramRefusal, ExitsWithAReason) {
  const RefusalCase& c = GetParam();
  const std::string dir = FreshDir(std::string("refusal-") + c.name);
  Child child = Spawn(c.args, {"XDG_DATA_HOME=" + dir + "/xdg"}, dir);
  ASSERT_NE(child.pid, 0);
  EXPECT_EQ(WaitExit(child.pid, 20000), c.exitCode);
  EXPECT_NE(ReadFile(child.errors).find(c.says), std::string::npos) << ReadFile(child.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ProgramRefusal,
    ::testing::Values(RefusalCase{"NoSuchHostWindow", {"-wnd=0x7f7f7f7"}, 255, "there is no window 0x7f7f7f7"},
                      RefusalCase{"DecimalLookingId", {"-wnd=2097153"}, 255, "there is no window 0x2097153"},
                      RefusalCase{"NoHostWindowId", {"-wnd=zz"}, 255, "\"-wnd=zz\" does not give a window id"},
                      RefusalCase{"UnwritableFrame", {"--saveframe=/nonexistent/folder/frame.png"}, 1,
                                  "cannot write the frame to \"/nonexistent/folder/frame.png\""},
                      RefusalCase{"EmptyFrameName", {"--saveframe="}, 1, "--saveframe= needs a file name"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A second copy started while the first runs says so and ends with code 0.
TEST(Program, SecondInstanceSaysItIsAlreadyRunning) {
  const std::string dir = FreshDir("second");
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/xdg"};
  Child first = Spawn({}, env, dir + "/..");
  ASSERT_NE(first.pid, 0);
  const std::string log = dir + "/xdg/Quillmark/marrowby-annals-veyrant/logfile.txt";
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (FileSize(log) <= 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(FileSize(log), 0) << "the first copy is up";
  Child second = Spawn({}, env, dir);
  ASSERT_NE(second.pid, 0);
  EXPECT_EQ(WaitExit(second.pid, 20000), 0);
  EXPECT_NE(ReadFile(second.errors).find("is already running"), std::string::npos) << ReadFile(second.errors);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(WaitExit(first.pid, 20000), 0);
}

// While the program shows its frames, its single-instance mutex is the one file in the lock folder;
// once it has ended, by Ctrl-C or by itself (after saving a frame), nothing of it is left there.
TEST(Program, RunsLeaveNothingInTheLockFolder) {
  const std::string dir = FreshDir("lock-folder");
  const std::string locks = dir + "/locks", firstFrame = dir + "/first-frame";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/xdg", "WINSHIM_LOCK_DIR=" + locks,
                                        "WINSHIM_FIRST_FRAME_FILE=" + firstFrame};
  for (int run = 1; run <= 3; ++run) {
    std::remove(firstFrame.c_str());
    Child child = Spawn({}, env, dir);
    ASSERT_NE(child.pid, 0);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (FileSize(firstFrame) <= 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(FileSize(firstFrame), 0) << "run " << run << " shows its first frame";
    EXPECT_EQ(testsupport::FilesIn(locks).size(), 1u) << "run " << run << ": its single-instance mutex";
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
    EXPECT_EQ(testsupport::FilesIn(locks), std::vector<std::string>{}) << "after run " << run << ", ended with Ctrl-C";
  }
  Child quit = Spawn({"--saveframe=" + dir + "/frame.png"}, env, dir);
  ASSERT_NE(quit.pid, 0);
  EXPECT_EQ(WaitExit(quit.pid, 30000), 0) << ReadFile(quit.errors);
  EXPECT_EQ(testsupport::FilesIn(locks), std::vector<std::string>{}) << "after a run that quit by itself";
}

// The top-level window whose _NET_WM_PID is the given process, searched below the root.
Window FindWindowOfProcess(Display* dpy, Window parent, pid_t pid) {
  const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", True);
  if (netPid == None) return None;
  Window root = None, up = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return None;
  Window found = None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], netPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
      found = children[i];
    if (data) XFree(data);
    if (found == None) found = FindWindowOfProcess(dpy, children[i], pid);
  }
  if (children) XFree(children);
  return found;
}

// What the window shows on the screen: the part of it inside the screen (a window may reach past
// the screen's edge, and X reads only what is there); empty when it cannot be read.
golden::Image GrabWindow(Display* dpy, Window window) {
  golden::Image shot;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return shot;
  int rootX = 0, rootY = 0;
  Window unused = None;
  XTranslateCoordinates(dpy, window, attributes.root, 0, 0, &rootX, &rootY, &unused);
  const int width = std::min(attributes.width, DisplayWidth(dpy, DefaultScreen(dpy)) - rootX);
  const int height = std::min(attributes.height, DisplayHeight(dpy, DefaultScreen(dpy)) - rootY);
  if (rootX < 0 || rootY < 0 || width <= 0 || height <= 0) return shot;
  return xgrab::Read(dpy, window, width, height);
}

// Pixels of a and b (same size) with a channel more than `tolerance` apart.
int PixelsOff(const golden::Image& a, const golden::Image& b, int tolerance) {
  int off = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(a.At(x, y)[c] - b.At(x, y)[c]) > tolerance) {
          ++off;
          break;
        }
  return off;
}

// On a real X server the program opens its own window, and once the intro has passed the main
// menu shows in it: the window's pixels as the X server has them match the golden frame of the
// menu (first start: no player yet, so the greeting is hidden). A first start plays full screen,
// the 800 x 600 view scaled into the screen: the golden frame is of the tests' 1280 x 1024 screen.
TEST(ProgramX11, ShowsTheMainMenuInItsWindow) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) GTEST_SKIP() << "no X display";
  // A window that goes away between the look-up and the read must fail the read, not end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (DisplayWidth(dpy, DefaultScreen(dpy)) != 1280 || DisplayHeight(dpy, DefaultScreen(dpy)) != 1024) {
    XCloseDisplay(dpy);
    GTEST_SKIP() << "the golden frame is of a 1280 x 1024 screen";
  }
  const std::string dir = FreshDir("x11-menu");
  Child child = Spawn({}, {"WINSHIM_VIDEO=x11", "XDG_DATA_HOME=" + dir + "/xdg"}, dir);
  ASSERT_NE(child.pid, 0);

  const std::string goldenPath = std::string(QV_FIXTURES) + "/golden/program_x11_main_menu.png";
  golden::Options options;
  options.tolerance = 8;
  options.maxBadPixels = 1280 * 1024 / 200;
  options.outputFolder = QV_RENDER_TMP;
  golden::Image expected;
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  const bool rewriting = (update && std::string(update) == "1") || !golden::ReadPng(goldenPath, &expected);

  // The intro shows first, for a few seconds: the menu is waited for (or, when the golden frame is
  // being written, given time enough to settle).
  golden::Image shot;
  Window window = None;
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(rewriting ? 10 : 40);
  while (Clock::now() < until && waitpid(child.pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (window == None) {
      window = FindWindowOfProcess(dpy, DefaultRootWindow(dpy), child.pid);
      if (window == None) continue;
      // The pointer (which the game draws) rests at one place beside the menu, whatever other
      // programs on this display did with it.
      XWarpPointer(dpy, None, window, 0, 0, 0, 0, 1100, 700);
      XFlush(dpy);
    }
    shot = GrabWindow(dpy, window);
    if (!rewriting && shot.width == expected.width && shot.height == expected.height &&
        PixelsOff(shot, expected, options.tolerance) <= options.maxBadPixels)
      break;
  }
  ASSERT_NE(window, None) << "the program's window never appeared: " << ReadFile(child.errors);
  ASSERT_GT(shot.width, 0) << "the window could not be read";
  EXPECT_TRUE(golden::MatchesGolden(shot, goldenPath, options));
  XCloseDisplay(dpy);

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

}  // namespace

// ---- under a window manager ----

using testsupport::Desktop;

// CPU time (user + system) a process has used, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(close + 2))
    if (c == ' ') fields.push_back(std::exchange(field, {}));
    else field += c;
  // After the name: state is field 3 of the line, utime 14 and stime 15.
  if (fields.size() < 13) return -1;
  return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

struct Box {
  int left, top, right, bottom;
};

using xgrab::TopLevel;

// A part of an image.
golden::Image Crop(const golden::Image& image, int left, int top, int width, int height) {
  golden::Image part;
  if (left < 0 || top < 0 || left + width > image.width || top + height > image.height) return part;
  part.width = width;
  part.height = height;
  part.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(part.At(0, y), image.At(left, top + y), static_cast<size_t>(width) * 4);
  return part;
}

bool RewritingGolden() {
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

// Waits until the process's window (found on first sight) shows the golden frame, or, when the
// frame is being written, gives the screen time to settle; the last shot is compared. Only a part
// of the window (crop, in window pixels) may be compared, and a small part with fewer pixels off.
bool ShowsGoldenFrame(Display* dpy, pid_t pid, Window* window, const char* name, int seconds, Box crop = {0, 0, 0, 0},
                      int maxBadPixels = 1280 * 1024 / 200) {
  golden::Options options;
  options.tolerance = 8;
  options.maxBadPixels = maxBadPixels;
  options.outputFolder = QV_RENDER_TMP;
  const std::string path = std::string(QV_FIXTURES) + "/golden/" + name;
  golden::Image expected, shot;
  const bool have = !RewritingGolden() && golden::ReadPng(path, &expected);
  const auto until = Clock::now() + std::chrono::seconds(have ? seconds : 6);
  while (Clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (*window == None && (*window = FindWindowOfProcess(dpy, DefaultRootWindow(dpy), pid)) == None) continue;
    shot = GrabWindow(dpy, *window);
    if (crop.right > 0) shot = Crop(shot, crop.left, crop.top, crop.right - crop.left, crop.bottom - crop.top);
    if (have && shot.width == expected.width && shot.height == expected.height &&
        PixelsOff(shot, expected, options.tolerance) <= options.maxBadPixels)
      break;
  }
  return shot.width > 0 && golden::MatchesGolden(shot, path, options);
}

// Waits up to the limit for the condition; whether it holds.
bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return condition();
}

// A click with the real pointer at a point of the screen, as a user's.
void ClickScreenAt(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

// The real pointer at a point of the screen, where the golden frames have the game's cursor.
void MovePointer(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XFlush(dpy);
}

// A key of the real keyboard, by its X key code, down or up as a user's; then a moment for the program.
void PressKey(Display* dpy, unsigned code, bool down) {
  XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// Shift+Insert with the main Insert key, as a user pastes.
void PasteByShiftInsert(Display* dpy) {
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L), insert = XKeysymToKeycode(dpy, XK_Insert);
  PressKey(dpy, shift, true);
  PressKey(dpy, insert, true);
  PressKey(dpy, insert, false);
  PressKey(dpy, shift, false);
}

// Where the real pointer is on the screen.
std::pair<int, int> PointerAt(Display* dpy) {
  Window root = None, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

// Whether the X pointer shows: the image the server draws for it has a pixel that is not clear.
bool PointerShows(Display* dpy) {
  XFixesCursorImage* image = XFixesGetCursorImage(dpy);
  if (!image) return false;
  bool shows = false;
  for (int i = 0; i < int(image->width) * int(image->height) && !shows; ++i) shows = (image->pixels[i] >> 24) != 0;
  XFree(image);
  return shows;
}

// Whether the window manager names w its active window soon.
bool BecomesActive(const testsupport::Desktop& desktop, Window w) {
  const Atom netActive = XInternAtom(desktop.dpy(), "_NET_ACTIVE_WINDOW", False);
  return WaitFor([&] {
    const std::vector<unsigned long> active = desktop.Cardinals(DefaultRootWindow(desktop.dpy()), netActive);
    return !active.empty() && active[0] == w;  // xfwm4 writes a second, empty entry
  }, 10000);
}

// Asks the window manager to activate a window as a task bar does, with the time of the user's
// click (read from a property change of a window of its own); whether it is the active one soon.
bool ActivateAsTaskBar(const testsupport::Desktop& desktop, Window w) {
  Display* dpy = desktop.dpy();
  const Window root = DefaultRootWindow(dpy);
  const Atom netActive = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  const Window clock = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, clock, PropertyChangeMask);
  XChangeProperty(dpy, clock, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent stamp;
  XWindowEvent(dpy, clock, PropertyChangeMask, &stamp);
  XDestroyWindow(dpy, clock);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = netActive;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = static_cast<long>(stamp.xproperty.time);
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(dpy);
  return BecomesActive(desktop, w);
}

// Another program's small white window, where it asks to be; None when it never shows.
Window ShowOtherProgramWindow(Display* dpy, int x, int y, int width, int height) {
  const Window other =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, width, height, 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
  XStoreName(dpy, other, "another program");
  XSizeHints place{};
  place.flags = USPosition;
  place.x = x;
  place.y = y;
  XSetWMNormalHints(dpy, other, &place);
  XMapWindow(dpy, other);
  const bool shown = WaitFor([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, other, &a) && a.map_state == IsViewable;
  }, 10000);
  return shown ? other : None;
}

// The program on a private X server of its own, with no sound device.
Child SpawnOn(const testsupport::Desktop& desktop, const std::string& dir) {
  const std::vector<std::string> env = {"DISPLAY=" + desktop.name(), "WINSHIM_VIDEO=x11", "WINSHIM_AUDIO=null",
                                        "XDG_DATA_HOME=" + dir + "/xdg"};
  return Spawn({}, env, dir);
}

struct WindowManagerCase {
  const char* name;
  std::vector<std::string> command;
};

void PrintTo(const WindowManagerCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<WindowManagerCase>& info) { return info.param.name; }

// openbox keeps a window where it is asked to be; metacity, as xfwm4 does, moves a window that asks
// for a place by the gravity its hints name.
const WindowManagerCase kOpenbox{"openbox", {"openbox", "--sm-disable"}};
const WindowManagerCase kMetacity{"metacity", {"metacity", "--sm-disable"}};
// xfwm4 reads its settings over a session bus of its own.
const WindowManagerCase kXfwm4{"xfwm4", {"dbus-run-session", "xfwm4", "--compositor=off", "--sm-client-disable"}};

class ProgramUnderWindowManager : public ::testing::TestWithParam<WindowManagerCase> {};

// The real X11 program played under a window manager, as a player on a desktop has it: full
// screen really covers the screen (the menu's picture in place, the window manager's full-screen
// state, no frame), a click lands where the pointer is, Alt+Enter switches to a framed 800 x 600
// window of one size and back again and again, minimised and restored from the task bar the
// window stays where it was (windowed) or covers the screen again (full screen), and during a
// round the window manager stays idle.
TEST_P(ProgramUnderWindowManager, FullScreenWindowedMinimisedAndARound) {
  const WindowManagerCase& wmCase = GetParam();
  const std::string dir = FreshDesktopDir(std::string("desktop-") + wmCase.name);
  Desktop desktop;
  std::string why;
  if (!desktop.Start(wmCase.command, dir + "/home", &why)) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  const Window root = DefaultRootWindow(dpy);
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  const Atom netState = atom("_NET_WM_STATE"), fullScreenAtom = atom("_NET_WM_STATE_FULLSCREEN");
  const Atom frameExtents = atom("_NET_FRAME_EXTENTS"), netActive = atom("_NET_ACTIVE_WINDOW");
  const Atom wmState = atom("WM_STATE"), changeState = atom("WM_CHANGE_STATE");

  Child child = Spawn({}, {"DISPLAY=" + desktop.name(), "WINSHIM_VIDEO=x11", "XDG_DATA_HOME=" + dir + "/xdg"}, dir);
  ASSERT_NE(child.pid, 0);

  Window window = None;
  auto showsGolden = [&](const char* name, int seconds, Box crop = {0, 0, 0, 0}) {
    return ShowsGoldenFrame(dpy, child.pid, &window, name, seconds, crop);
  };
  auto placement = [&](int* x, int* y, int* width, int* height) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, window, &a);
    Window unused = None;
    XTranslateCoordinates(dpy, window, root, 0, 0, x, y, &unused);
    *width = a.width;
    *height = a.height;
  };
  auto isFullScreen = [&] {
    const std::vector<unsigned long> state = desktop.Cardinals(window, netState);
    return std::find(state.begin(), state.end(), fullScreenAtom) != state.end();
  };
  // Keys go to the focused window (and the game switches only while it is active): a key waits for
  // the window manager to give the window the focus back after a switch.
  auto focused = [&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == window;
  };
  // The window manager may move the focus for a moment even after it gave it back (metacity, as it
  // takes a full-screen window's frame away): a press made then goes to another window and the game
  // never sees it. This connection hears the window's key presses too, so a press that did not reach
  // the window is made again once the window has the focus.
  bool hearsKeys = false;
  auto key = [&](KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!down) {
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      XFlush(dpy);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return;
    }
    if (!hearsKeys) {
      XSelectInput(dpy, window, KeyPressMask);
      hearsKeys = true;
    }
    bool reached = false;
    for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
      const auto until = Clock::now() + std::chrono::seconds(10);
      bool has = false;
      while (!(has = focused()) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(has) << "the game has the focus";
      XEvent ev;
      while (XCheckTypedWindowEvent(dpy, window, KeyPress, &ev)) {
      }
      XTestFakeKeyEvent(dpy, code, True, CurrentTime);
      XSync(dpy, False);  // the press, and this connection's copy of it if the window got it
      while (XCheckTypedWindowEvent(dpy, window, KeyPress, &ev)) reached = reached || ev.xkey.keycode == code;
      if (reached) break;
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      XSync(dpy, False);
    }
    EXPECT_TRUE(reached) << "the key reached the game's window";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  auto press = [&](KeySym sym) {
    key(sym, true);
    key(sym, false);
  };
  // A click with the real pointer at a point of the game's 800 x 600 picture: windowed, the picture
  // fills the window; full screen on this 5:4 screen it is 1280 x 960, between bars 32 pixels high.
  auto clickAt = [&](int gameX, int gameY) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the window manager done placing it
    int x, y, width, height;
    placement(&x, &y, &width, &height);
    const int bar = width == 1280 && height == 1024 ? 32 : 0;
    ClickScreenAt(dpy, x + (gameX * width + 799) / 800, y + bar + (gameY * (height - 2 * bar) + 599) / 600);
  };
  // The pointer rests beside the menu, where the golden frames have the game's cursor.
  auto restPointer = [&] {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 1100, 700, CurrentTime);
    XFlush(dpy);
  };
  auto checkFullScreen = [&](const std::string& when) {
    SCOPED_TRACE(when);
    int x, y, width, height;
    XWindowAttributes outer{};
    EXPECT_TRUE(WaitFor(
        [&] {
          placement(&x, &y, &width, &height);
          // The window manager's frame, if it keeps one, has nothing to show beside the window.
          XGetWindowAttributes(dpy, TopLevel(dpy, window), &outer);
          return isFullScreen() && x == 0 && y == 0 && width == 1280 && height == 1024 && outer.x == 0 &&
                 outer.y == 0 && outer.width == 1280 && outer.height == 1024;
        },
        10000))
        << "full screen at " << x << "," << y << " " << width << "x" << height << ", in a frame at " << outer.x
        << "," << outer.y << " " << outer.width << "x" << outer.height;
  };
  auto checkWindowed = [&](const std::string& when) {
    SCOPED_TRACE(when);
    int x, y, width, height;
    EXPECT_TRUE(WaitFor(
        [&] {
          placement(&x, &y, &width, &height);
          const std::vector<unsigned long> e = desktop.Cardinals(window, frameExtents);
          return !isFullScreen() && width == 800 && height == 600 && e.size() == 4 && e[2] > 0;
        },
        10000))
        << "windowed at " << x << "," << y << " " << width << "x" << height;
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(dpy, window, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "one size only: no resizing";
    EXPECT_EQ(hints.min_width, 800);
    EXPECT_EQ(hints.max_width, 800);
    EXPECT_EQ(hints.min_height, 600);
    EXPECT_EQ(hints.max_height, 600);
  };
  auto altEnter = [&] {
    key(XK_Alt_L, true);
    press(XK_Return);
    key(XK_Alt_L, false);
  };
  // Minimising and restoring as a task bar does it: a request to the window manager each, with
  // the time of the user's click (a window manager may refuse to focus a window without one).
  const Window clock = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, clock, PropertyChangeMask);
  auto serverTime = [&] {
    XChangeProperty(dpy, clock, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(dpy, clock, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  };
  auto askWindowManager = [&](Atom type, long first) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = first;
    ev.xclient.data.l[1] = static_cast<long>(serverTime());
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
  };
  auto iconic = [&] {
    const std::vector<unsigned long> state = desktop.Cardinals(window, wmState);
    return !state.empty() && state[0] == IconicState;
  };
  auto viewable = [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
  };
  auto minimiseAndRestore = [&](const std::string& when) {
    SCOPED_TRACE(when);
    askWindowManager(changeState, IconicState);
    EXPECT_TRUE(WaitFor(iconic, 10000)) << "minimised";
    askWindowManager(netActive, 2);  // from a pager
    EXPECT_TRUE(WaitFor([&] { return !iconic() && viewable(); }, 10000)) << "restored";
  };

  // The first start plays full screen: the menu's picture in place over the whole screen.
  restPointer();
  ASSERT_TRUE(showsGolden("program_x11_main_menu.png", 40)) << ReadFile(child.errors);
  checkFullScreen("the first start");

  // A click on Options opens the options box, not what lies a frame's height lower.
  clickAt(400, 305);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  restPointer();
  EXPECT_TRUE(showsGolden("program_x11_options.png", 15)) << "the click opened the options box";
  // Its full-screen box switches both ways, and its picture's clicks land windowed as well.
  for (int round = 1; round <= 2; ++round) {
    clickAt(552, 193);
    checkWindowed("windowed from the options box, " + std::to_string(round));
    clickAt(552, 193);
    checkFullScreen("full screen from the options box, " + std::to_string(round));
  }
  press(XK_Escape);
  restPointer();
  ASSERT_TRUE(showsGolden("program_x11_main_menu.png", 15));

  // Alt+Enter, both ways, several times.
  for (int round = 1; round <= 3; ++round) {
    altEnter();
    checkWindowed("windowed, switch " + std::to_string(round));
    altEnter();
    checkFullScreen("full screen again, switch " + std::to_string(round));
  }

  // Minimised and restored, full screen comes back over the whole screen with its picture.
  minimiseAndRestore("full screen");
  checkFullScreen("full screen, restored");
  restPointer();
  EXPECT_TRUE(showsGolden("program_x11_main_menu.png", 15)) << "full screen, restored";

  // Windowed, the window stays where the window manager has it, however often it comes back.
  altEnter();
  checkWindowed("windowed, to be minimised");
  // Where the window comes to rest: a window manager may take its time, or animate the way back.
  auto restingPlace = [&](int* x, int* y) {
    int width, height, lastX = -1, lastY = -1;
    auto stable = Clock::now();
    const auto until = stable + std::chrono::seconds(10);
    while (Clock::now() < until && Clock::now() - stable < std::chrono::milliseconds(1500)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      placement(x, y, &width, &height);
      if (*x != lastX || *y != lastY) stable = Clock::now();
      lastX = *x;
      lastY = *y;
    }
  };
  int placedX, placedY;
  restingPlace(&placedX, &placedY);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    minimiseAndRestore("windowed, cycle " + std::to_string(cycle));
    int x, y;
    restingPlace(&x, &y);
    EXPECT_TRUE(x == placedX && y == placedY)
        << "cycle " << cycle << ": moved from " << placedX << "," << placedY << " to " << x << "," << y;
  }
  checkWindowed("windowed, restored");
  altEnter();
  checkFullScreen("full screen after the minimised window");

  // A round: Play, a new player's name, and a few seconds of play. Every request for activation
  // reaches clients listening on the root window, as the window manager does.
  XSelectInput(dpy, root, SubstructureNotifyMask);
  clickAt(400, 258);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (KeySym k : {XK_A, XK_d, XK_a}) press(k);
  press(XK_Return);
  // The round has begun once its Pause button shows (in the picture scaled over the screen).
  if (!showsGolden("program_x11_round_pause.png", 30, Box{1160, 928, 1264, 982})) {
    int x, y, width, height;
    placement(&x, &y, &width, &height);
    FAIL() << "the round never showed, the window at " << x << "," << y << " " << width << "x" << height
           << (isFullScreen() ? ", full screen" : "") << (viewable() ? "" : ", not viewable") << ": "
           << ReadFile(child.errors);
  }
  XSync(dpy, True);  // what was said before the measured span is dropped
  const double cpuBefore = CpuSeconds(desktop.wm());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = CpuSeconds(desktop.wm()) - cpuBefore;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int activations = 0;
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    activations += ev.type == ClientMessage && ev.xclient.message_type == netActive;
  }
  ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the game still runs: " << ReadFile(child.errors);
  EXPECT_LT(cpu / seconds, 0.2) << "the window manager's share of a core during a round";
  EXPECT_LE(activations, 1) << "activation requests during the round";
  checkFullScreen("during the round");

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ProgramUnderWindowManager, ::testing::Values(kOpenbox, kMetacity), CaseName);

// Full screen on a screen of another shape than the picture's 4:3 (1920 x 1080, no window manager)
// shows the picture as large as it fits, 1440 x 1080, centred between plain black bars, with the
// game's pointer where the X pointer is. A click lands in the picture where it is shown. The pointer
// cannot stay on a bar, as it cannot leave a real display mode's screen: moved down the left bar,
// it is kept at the picture's left edge.
TEST(ProgramX11, WideScreenKeepsThePictureShape) {
  const std::string dir = FreshDir("x11-wide");
  Desktop desktop;
  std::string why;
  if (!desktop.Start({}, dir, &why, "1920x1080x24")) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  Child child = SpawnOn(desktop, dir);
  ASSERT_NE(child.pid, 0);
  Window window = None;
  auto restPointer = [&] { MovePointer(dpy, 1500, 300); };
  // A point of the game's picture on the screen: 1.8 screen pixels a game pixel, from x 240.
  auto clickAt = [&](int gameX, int gameY) { ClickScreenAt(dpy, 240 + (gameX * 9 + 4) / 5, (gameY * 9 + 4) / 5); };
  auto barsAreBlack = [&] {
    const golden::Image shot = GrabWindow(dpy, window);
    if (shot.width != 1920 || shot.height != 1080) return ::testing::AssertionFailure() << "a window of " << shot.width << " x " << shot.height;
    for (int y = 0; y < shot.height; ++y)
      for (int x : {0, 100, 239, 1680, 1800, 1919})
        for (int c = 0; c < 3; ++c)
          if (shot.At(x, y)[c] != 0) return ::testing::AssertionFailure() << "not black at " << x << "," << y;
    return ::testing::AssertionSuccess();
  };

  restPointer();
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_main_menu.png", 40)) << ReadFile(child.errors);
  EXPECT_TRUE(barsAreBlack());

  auto pointerX = [&] { return PointerAt(dpy).first; };
  for (int y = 300; y <= 1000; y += 100) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 100, y, CurrentTime);
    XSync(dpy, False);
    int x = pointerX();
    for (const auto until = Clock::now() + std::chrono::seconds(2); x != 240 && Clock::now() < until; x = pointerX())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(x, 240) << "the pointer moved onto the left bar at y " << y;
  }
  restPointer();

  clickAt(400, 305);  // Options
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  restPointer();
  EXPECT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_options.png", 15)) << "the options box";
  EXPECT_TRUE(barsAreBlack());

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

// Full screen under openbox on a wide screen, with another program's small window made active as
// Alt+Tab makes it: the game takes itself for hidden then and draws no pointer of its own, so the
// desktop's pointer shows over its picture and its bars (and a bar does not send it back). Active
// again, the game draws its own pointer where the X pointer rests, and the X pointer there is empty.
TEST(ProgramX11, TheDesktopPointerShowsOverTheFullScreenGameWhileAnotherWindowIsActive) {
  const std::string dir = FreshDesktopDir("x11-inactive-pointer");
  Desktop desktop;
  std::string why;
  if (!desktop.Start({"openbox", "--sm-disable"}, dir + "/home", &why, "1920x1080x24")) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  int fixesEvent = 0, fixesError = 0;
  if (!XFixesQueryExtension(dpy, &fixesEvent, &fixesError)) GTEST_SKIP() << "no XFIXES on the server";
  const Window root = DefaultRootWindow(dpy);
  Child child = SpawnOn(desktop, dir);
  ASSERT_NE(child.pid, 0);
  Window window = None;
  MovePointer(dpy, 1500, 300);
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_main_menu.png", 40)) << ReadFile(child.errors);

  auto pointerShows = [&] { return PointerShows(dpy); };
  MovePointer(dpy, 1510, 310);  // over the window now there
  MovePointer(dpy, 1500, 300);
  ASSERT_TRUE(WaitFor([&] { return !pointerShows(); }, 10000)) << "the active game hides the X pointer";

  // Another program's window, small, over the left bar and the picture's edge, where it asks to be.
  const Window other = ShowOtherProgramWindow(dpy, 150, 100, 200, 150);
  ASSERT_NE(other, None);
  ASSERT_TRUE(ActivateAsTaskBar(desktop, other)) << "the other window is active";
  auto overTheGame = [&] {
    Window rootUnder = None, under = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, root, &rootUnder, &under, &x, &y, &wx, &wy, &mask);
    return under != None && under == TopLevel(dpy, window);
  };
  ASSERT_TRUE(overTheGame());
  EXPECT_TRUE(WaitFor(pointerShows, 5000)) << "the pointer resting over the game as it lost the activation";

  struct Spot {
    const char* what;
    int x, y;
  };
  for (const Spot& spot : {Spot{"the picture", 960, 540}, Spot{"the right bar", 1800, 700},
                           Spot{"the left bar", 100, 900}, Spot{"the picture again", 1200, 800}}) {
    MovePointer(dpy, spot.x, spot.y);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the game has read the motion
    EXPECT_TRUE(overTheGame()) << spot.what;
    EXPECT_TRUE(WaitFor(pointerShows, 2000)) << "over " << spot.what;
    EXPECT_EQ(PointerAt(dpy), (std::pair<int, int>{spot.x, spot.y})) << "over " << spot.what;
  }

  // Active again, with the pointer resting: the game's own pointer, and none of the desktop's.
  MovePointer(dpy, 1500, 300);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(ActivateAsTaskBar(desktop, window)) << "the game is active again";
  EXPECT_TRUE(WaitFor([&] { return !pointerShows(); }, 5000)) << "the X pointer over the active game";
  EXPECT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_main_menu.png", 15)) << "the game's pointer";

  XDestroyWindow(dpy, other);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

class ProgramX11AnotherWindowActive : public ::testing::TestWithParam<WindowManagerCase> {};

// Full screen under a window manager on a wide screen, the pointer resting on the game's picture:
// once another program's window is active and the pointer has gone elsewhere, the game draws no
// arrow of its own, and the last one it drew has left the picture too: where it rested, the
// picture shows without it. Alt+Tab back, the pointer not moved, the game draws its arrow where
// the pointer rests and the X pointer there is empty, though what told it of the pointer on the
// way back (a switcher's comings and goings) came while it was not yet active.
TEST_P(ProgramX11AnotherWindowActive, TheGamesArrowLeavesThePicture) {
  const WindowManagerCase& wmCase = GetParam();
  const std::string dir = FreshDesktopDir(std::string("x11-inactive-arrow-") + wmCase.name);
  Desktop desktop;
  std::string why;
  if (!desktop.Start(wmCase.command, dir + "/home", &why, "1920x1080x24")) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  MovePointer(dpy, 1500, 300);
  Child child = SpawnOn(desktop, dir);
  ASSERT_NE(child.pid, 0);
  Window window = None;
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_main_menu.png", 40)) << ReadFile(child.errors);
  // As a player's hand leaves it: come to rest after a last small move.
  MovePointer(dpy, 1510, 310);
  MovePointer(dpy, 1500, 300);
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_main_menu.png", 15));

  // In the right bar's corner, away from where the arrow rests.
  const Window other = ShowOtherProgramWindow(dpy, 1700, 880, 200, 150);
  ASSERT_NE(other, None);
  ASSERT_TRUE(ActivateAsTaskBar(desktop, other)) << "the other window is active";
  // The desktop's pointer shows where the pointer rests as the game is told it is no longer active;
  // a moment for the game to hear it.
  ASSERT_TRUE(WaitFor([&] { return PointerShows(dpy); }, 5000)) << "the desktop's pointer over the game";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Onto the picture's plain background, where nothing changes under the pointer.
  MovePointer(dpy, 1200, 800);
  EXPECT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_menu_where_the_arrow_rested.png", 10,
                               Box{1480, 280, 1560, 360}, 16))
      << "the game's arrow left where it rested";

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testsupport::AltTab(dpy);
  ASSERT_TRUE(BecomesActive(desktop, window)) << "Alt+Tab came back to the game";
  EXPECT_TRUE(WaitFor([&] { return !PointerShows(dpy); }, 5000)) << "the X pointer over the active game";
  EXPECT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_wide_menu_arrow_back.png", 10,
                               Box{1180, 780, 1260, 860}, 16))
      << "the game's arrow where the pointer rests";
  EXPECT_EQ(PointerAt(dpy), (std::pair<int, int>{1200, 800})) << "the pointer has not moved";

  XDestroyWindow(dpy, other);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ProgramX11AnotherWindowActive,
                         ::testing::Values(kOpenbox, kMetacity, kXfwm4), CaseName);

class ProgramX11FirstStart : public ::testing::TestWithParam<WindowManagerCase> {};

// From a fresh profile the game starts full screen under the pointer and draws its own arrow there:
// the X pointer over it is hidden from the start, before the pointer first moves, on a bare server
// (whose own pointer is an X) as under a window manager (whose own is an arrow).
TEST_P(ProgramX11FirstStart, TheXPointerIsHiddenBeforeThePointerFirstMoves) {
  const WindowManagerCase& wmCase = GetParam();
  const std::string dir = FreshDesktopDir(std::string("x11-first-pointer-") + wmCase.name);
  Desktop desktop;
  std::string why;
  if (!desktop.Start(wmCase.command, dir + "/home", &why)) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  int fixesEvent = 0, fixesError = 0;
  if (!XFixesQueryExtension(dpy, &fixesEvent, &fixesError)) GTEST_SKIP() << "no XFIXES on the server";
  // Where the golden frame has the game's arrow, before the game has a window to hear of it.
  MovePointer(dpy, 1100, 700);
  XSync(dpy, False);
  ASSERT_TRUE(PointerShows(dpy)) << "the desktop's own pointer";
  Child child = SpawnOn(desktop, dir);
  ASSERT_NE(child.pid, 0);
  Window window = None;
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_main_menu.png", 40)) << ReadFile(child.errors);
  EXPECT_FALSE(PointerShows(dpy)) << "the X pointer over the game";
  EXPECT_EQ(PointerAt(dpy), (std::pair<int, int>{1100, 700})) << "the pointer has not moved";

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ProgramX11FirstStart, ::testing::Values(WindowManagerCase{"bare", {}}, kOpenbox),
                         CaseName);

// Owns the CLIPBOARD selection on a connection and thread of its own, as a text editor does once
// its text is copied, and hands the text over as UTF8_STRING to whoever asks. A text too large for
// one request goes in pieces (ICCCM INCR) as xclip sends it, one transfer at a time: a request
// that comes during a transfer waits until the requestor has taken the transfer's last, empty piece.
// A pace makes it slow: smaller pieces, each after the first held back for a while once the one
// before was taken, as from an owner that is busy or stalls, until another request comes for it.
class ClipboardOwner {
 public:
  struct Pace {
    size_t piece = 0;  // bytes; 0: xclip's
    std::chrono::milliseconds pause{0};
  };

  ClipboardOwner(const std::string& display, std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {
    if (!(dpy_ = XOpenDisplay(display.c_str()))) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(dpy_, clipboard_) != window_) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool owns() const { return thread_.joinable(); }
  void SetText(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::make_shared<const std::string>(std::move(text));
  }
  // Also for a transfer under way, from its next piece on.
  void SetPace(Pace pace) {
    std::lock_guard<std::mutex> lock(mu_);
    pace_ = pace;
  }
  // Transfers in pieces that the requestor took to the end.
  int transfersInPieces() const { return transfersInPieces_; }

 private:
  // A transfer in pieces under way.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    std::shared_ptr<const std::string> text;
    size_t sent = 0;
    bool lastSent = false;  // the empty piece that ends it
    std::optional<Clock::time_point> taken{};  // when the requestor took the last piece, until the next is sent
  };

  void Serve() {
    const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False), targets = XInternAtom(dpy_, "TARGETS", False),
               incr = XInternAtom(dpy_, "INCR", False);
    // xclip's piece: a quarter of the largest request, in bytes.
    long maxRequest = XExtendedMaxRequestSize(dpy_);
    if (maxRequest == 0) maxRequest = XMaxRequestSize(dpy_);
    const size_t xclipPiece = static_cast<size_t>(maxRequest) / 4;
    auto pace = [&] {
      std::lock_guard<std::mutex> lock(mu_);
      return Pace{pace_.piece ? pace_.piece : xclipPiece, pace_.pause};
    };
    std::optional<Transfer> transfer;
    std::deque<XSelectionRequestEvent> waiting;
    while (!stop_) {
      if (transfer && transfer->taken) {
        const Pace now = pace();
        if (transfer->sent == 0 || !waiting.empty() || Clock::now() >= *transfer->taken + now.pause) {
          const size_t n = std::min(now.piece, transfer->text->size() - transfer->sent);
          XChangeProperty(dpy_, transfer->requestor, transfer->property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(transfer->text->data() + transfer->sent),
                          static_cast<int>(n));
          transfer->sent += n;
          transfer->lastSent = n == 0;
          transfer->taken.reset();
          XFlush(dpy_);
          continue;
        }
      }
      XEvent ev;
      if (!transfer && !waiting.empty()) {
        ev.xselectionrequest = waiting.front();
        ev.type = SelectionRequest;
        waiting.pop_front();
      } else {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        if (!XPending(dpy_) && poll(&p, 1, 20) <= 0) continue;
        XNextEvent(dpy_, &ev);
      }
      if (ev.type == PropertyNotify && transfer && ev.xproperty.window == transfer->requestor &&
          ev.xproperty.atom == transfer->property && ev.xproperty.state == PropertyDelete) {
        // The requestor took the last piece: the next one, or the end.
        if (transfer->lastSent) {
          XSelectInput(dpy_, transfer->requestor, NoEventMask);
          transfer.reset();
          ++transfersInPieces_;
        } else {
          transfer->taken = Clock::now();
        }
        continue;
      }
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      if (transfer) {
        waiting.push_back(req);
        continue;
      }
      std::shared_ptr<const std::string> text;
      {
        std::lock_guard<std::mutex> lock(mu_);
        text = text_;
      }
      const Atom property = req.property != None ? req.property : req.target;
      XEvent reply{};
      reply.xselection = {SelectionNotify, 0, True, req.display, req.requestor, req.selection, req.target, None,
                          req.time};
      if (req.target == targets) {
        const Atom list[] = {targets, utf8};
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply.xselection.property = property;
      } else if (req.target == utf8 && text->size() > pace().piece) {
        XSelectInput(dpy_, req.requestor, PropertyChangeMask);
        const long size = static_cast<long>(text->size());
        XChangeProperty(dpy_, req.requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        reply.xselection.property = property;
        transfer = Transfer{req.requestor, property, text};
      } else if (req.target == utf8) {
        XChangeProperty(dpy_, req.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
        reply.xselection.property = property;
      }
      XSendEvent(dpy_, req.requestor, False, 0, &reply);
      XFlush(dpy_);
    }
  }

  std::mutex mu_;
  std::shared_ptr<const std::string> text_;
  Pace pace_;
  std::atomic<int> transfersInPieces_{0};
  Display* dpy_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The game full screen on a private X server without a window manager, where another program owns
// the clipboard, at the first player's name field: Shift+Insert pastes there.
class NameFieldOnX {
 public:
  // False without an X server, with the reason.
  bool Start(const char* folder, std::string clipboardText, std::string* why) {
    const std::string dir = FreshDir(folder);
    if (!desktop_.Start({}, dir, why)) return false;
    clipboard_.emplace(desktop_.name(), std::move(clipboardText));
    child_.emplace(SpawnOn(desktop_, dir));
    return true;
  }
  // From the main menu to the name field (Play): whether the game showed the menu.
  bool Open() {
    if (!clipboard_->owns() || child_->pid == 0) return false;
    RestPointer();
    if (!ShowsGoldenFrame(dpy(), child_->pid, &window_, "program_x11_main_menu.png", 40)) return false;
    ClickScreenAt(dpy(), 640, 32 + 258 * 8 / 5);
    RestPointer();
    return true;
  }
  // The name is asked for once the click on Play is taken; until then a paste goes nowhere and is
  // made again.
  bool PasteUntilShown(const char* golden) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      Paste();
      if (Shows(golden, 4)) return true;
    }
    return false;
  }
  void Paste() { PasteByShiftInsert(dpy()); }
  // The panel around the field, full screen: 1.6 screen pixels a game pixel, below a bar 32 pixels
  // high. A few pixels may differ, where the caret blinks.
  bool Shows(const char* golden, int seconds) {
    return ShowsGoldenFrame(dpy(), child_->pid, &window_, golden, seconds, Box{256, 320, 1024, 704}, 40);
  }
  // Ends the game as a desktop does: its exit status.
  int End() {
    kill(child_->pid, SIGTERM);
    return WaitExit(child_->pid, 20000);
  }
  Display* dpy() { return desktop_.dpy(); }
  const Desktop& desktop() const { return desktop_; }
  ClipboardOwner& clipboard() { return *clipboard_; }
  std::string errors() const { return ReadFile(child_->errors); }

 private:
  // Beside the panel, where the golden frames have the game's cursor.
  void RestPointer() { MovePointer(dpy(), 1100, 700); }

  Desktop desktop_;
  std::optional<ClipboardOwner> clipboard_;
  std::optional<Child> child_;  // ends before the server
  Window window_ = None;
};

// Shift+Insert with the main Insert key (an extended key, as Windows has it) pastes what another
// program put on the clipboard into the first player's name field, and what the field's font cannot
// draw is left out as typing leaves it out: "a—bc" goes in as "abc", which three Backspaces empty.
// With the Russian layout, Control with a letter types nothing there and a letter alone types.
TEST(ProgramX11, TheNameFieldPastesWhatItsFontDrawsAndTakesControlLettersAsShortcuts) {
  NameFieldOnX field;
  std::string why;
  if (!field.Start("x11-paste", "a\xE2\x80\x94" "bc", &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(field.Open()) << field.errors();
  Display* dpy = field.dpy();
  auto key = [&](KeySym sym, bool down) { PressKey(dpy, XKeysymToKeycode(dpy, sym), down); };

  EXPECT_TRUE(field.PasteUntilShown("program_x11_name_pasted.png")) << "the field shows abc: " << field.errors();
  for (int i = 0; i < 3; ++i) {
    key(XK_BackSpace, true);
    key(XK_BackSpace, false);
  }
  EXPECT_TRUE(field.Shows("program_x11_name_emptied.png", 15)) << "three Backspaces leave the field empty";

  // On a layout without Latin letters, Control with a letter is a shortcut that types nothing
  // (Ctrl+C, Ctrl+D), and the letter alone types the layout's.
  ASSERT_EQ(std::system(("setxkbmap -display " + field.desktop().name() + " ru").c_str()), 0);
  auto press = [&](unsigned code, bool down) { PressKey(dpy, code, down); };
  const unsigned control = 37, keyC = 54, keyD = 40, keyF = 41;  // their places on a PC keyboard
  press(control, true);
  for (unsigned letter : {keyC, keyD}) {
    press(letter, true);
    press(letter, false);
  }
  press(control, false);
  press(keyF, true);
  press(keyF, false);
  EXPECT_TRUE(field.Shows("program_x11_name_typed_ru.png", 15)) << "only the letter typed alone shows";

  EXPECT_EQ(field.End(), 0) << field.errors();
}

// A clipboard of 2 MB comes in pieces (ICCCM INCR), as xclip sends one of 1 MB or more: its start
// pastes into the name field, and the owner is not left in the middle of the transfer, so the next
// paste is answered. What is not well-formed UTF-8 is left out as no typing can give it: "Ov", an
// overlong "/" (C0 AF) and "er" go in as "Over".
TEST(ProgramX11, TheNameFieldPastesLargeClipboardsAndLeavesOutBrokenUtf8) {
  std::string large;
  while (large.size() < (2u << 20)) large += "Marrowby ";
  NameFieldOnX field;
  std::string why;
  if (!field.Start("x11-paste-large", large, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(field.Open()) << field.errors();
  ClipboardOwner& clipboard = field.clipboard();

  EXPECT_TRUE(field.PasteUntilShown("program_x11_name_pasted_large.png"))
      << "the field shows the clipboard's first twenty letters: " << field.errors();
  // Past the start it keeps, the game takes the transfer's rest in the background.
  EXPECT_TRUE(WaitFor([&] { return clipboard.transfersInPieces() == 1; }, 10000))
      << "a transfer in pieces was taken to its end";

  clipboard.SetText("Ov\xC0\xAF" "er");
  field.Paste();
  EXPECT_TRUE(field.Shows("program_x11_name_pasted_over.png", 15)) << "the field shows Over: " << field.errors();

  EXPECT_EQ(field.End(), 0) << field.errors();
}

// A paste waits about a second for another program's clipboard, all of it together: from an owner
// that stalls mid-transfer in pieces for longer, or sends its pieces slowly, it keeps what came by
// then. The rest of that transfer is taken away as it comes, also while no paste waits, so the
// owner gets to its end; a paste made meanwhile is answered with the owner's new text, never with
// what is left of the old.
TEST(ProgramX11, ThePasteKeepsWhatASlowClipboardSentInASecondAndTheNextIsAnsweredAnew) {
  NameFieldOnX field;
  std::string why;
  if (!field.Start("x11-paste-slow", "a\xE2\x80\x94" "bc", &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(field.Open()) << field.errors();
  ClipboardOwner& clipboard = field.clipboard();
  ASSERT_TRUE(field.PasteUntilShown("program_x11_name_pasted.png")) << "the field shows abc: " << field.errors();

  std::string large;
  while (large.size() < (2u << 20)) large += "Marrowby ";
  struct Owner {
    const char* what;
    ClipboardOwner::Pace pace;  // at which even the start the game keeps would take over ten seconds
    bool pasteWhileSending;     // else the owner picks up, and the next paste comes after its end
    const char* next;           // the owner's text for the next paste
    const char* nextGolden;
  };
  const Owner owners[] = {
      {"stalls for 1.5 s after each piece", {64 << 10, std::chrono::milliseconds(1500)}, true,
       "Ov\xC0\xAF" "er", "program_x11_name_pasted_over.png"},
      {"sends 4 KiB each 0.3 s", {4 << 10, std::chrono::milliseconds(300)}, false, "a\xE2\x80\x94" "bc",
       "program_x11_name_pasted.png"},
  };
  int transfers = 0;
  for (const Owner& owner : owners) {
    SCOPED_TRACE(owner.what);
    clipboard.SetText(large);
    clipboard.SetPace(owner.pace);
    field.Paste();
    EXPECT_TRUE(field.Shows("program_x11_name_pasted_large.png", 10))
        << "the field shows the first twenty letters: " << field.errors();
    EXPECT_EQ(clipboard.transfersInPieces(), transfers) << "the paste came back while the owner was still sending";
    if (!owner.pasteWhileSending) {
      clipboard.SetPace({});
      EXPECT_TRUE(WaitFor([&] { return clipboard.transfersInPieces() == transfers + 1; }, 10000))
          << "the game took the rest of the transfer while no paste waited";
    }
    clipboard.SetText(owner.next);
    field.Paste();
    EXPECT_TRUE(field.Shows(owner.nextGolden, 10)) << "the next paste has the owner's new text: " << field.errors();
    EXPECT_EQ(clipboard.transfersInPieces(), ++transfers) << "the old transfer was taken to its end";
  }

  EXPECT_EQ(field.End(), 0) << field.errors();
}

// Without a window manager the keyboard goes where the pointer is. Alt+Enter from full screen (on a
// 1366 x 768 screen) leaves an 800 x 600 window that is not under the pointer, so Alt's release
// reaches some other window. The game reads the keys back as the pointer comes over it again: Alt
// is up, and a plain Return flips nothing.
TEST(ProgramX11, KeysReleasedOutOfSightAreUpWhenThePointerComesBack) {
  const std::string dir = FreshDir("x11-keys-out-of-sight");
  Desktop desktop;
  std::string why;
  if (!desktop.Start({}, dir, &why, "1366x768x24")) GTEST_SKIP() << why;
  Display* dpy = desktop.dpy();
  Child child = SpawnOn(desktop, dir);
  ASSERT_NE(child.pid, 0);
  Window window = None;
  MovePointer(dpy, 600, 200);
  ASSERT_TRUE(ShowsGoldenFrame(dpy, child.pid, &window, "program_x11_1366_main_menu.png", 40)) << ReadFile(child.errors);
  auto size = [&](int* x, int* y) {
    XWindowAttributes a{};
    Window unused = None;
    if (!XGetWindowAttributes(dpy, window, &a)) return std::pair<int, int>{0, 0};
    XTranslateCoordinates(dpy, window, a.root, 0, 0, x, y, &unused);
    return std::pair<int, int>{a.width, a.height};
  };
  auto sizeBecomes = [&](std::pair<int, int> wanted, int ms) {
    int x = 0, y = 0;
    for (const auto until = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (size(&x, &y) == wanted) return true;
    return size(&x, &y) == wanted;
  };
  auto key = [&](KeySym sym, bool down) { PressKey(dpy, XKeysymToKeycode(dpy, sym), down); };
  ASSERT_TRUE(sizeBecomes({1366, 768}, 5000)) << "a first start plays full screen";

  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 0, 767, CurrentTime);  // the bottom left
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key(XK_Alt_L, true);
  key(XK_Return, true);
  key(XK_Return, false);
  ASSERT_TRUE(sizeBecomes({800, 600}, 10000)) << "Alt+Enter: a window";
  int x = 0, y = 0;
  size(&x, &y);
  const auto [px, py] = PointerAt(dpy);
  ASSERT_FALSE(px >= x && px < x + 800 && py >= y && py < y + 600) << "the pointer is outside the window";
  key(XK_Alt_L, false);

  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x + 400, y + 560, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key(XK_Return, true);
  key(XK_Return, false);
  EXPECT_FALSE(sizeBecomes({1366, 768}, 2000)) << "a plain Return flipped to full screen: Alt was still down";

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, 20000), 0) << ReadFile(child.errors);
}
