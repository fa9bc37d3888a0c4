// The program itself, run as a child process on the headless backend: it presents frames and saves
// one as PNG (compared with the stored golden frame), ends in order on SIGINT and SIGTERM, its
// music reaches the sound device, and it refuses bad switches with a reason. On a real X server
// (skipped without one) its own window shows the main menu.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/golden.h"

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

// Starts the program with extra arguments and environment entries (which replace inherited ones
// of the same name); its standard error goes to a file.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& dir) {
  Child child;
  child.errors = dir + "/stderr.txt";
  std::vector<std::string> argStore = {QV_PROGRAM};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = extraEnv;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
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
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = width;
  shot.height = height;
  shot.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = shot.At(x, y);
      out[0] = static_cast<uint8_t>(p >> 16);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p);
      out[3] = 255;
    }
  XDestroyImage(image);
  return shot;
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
