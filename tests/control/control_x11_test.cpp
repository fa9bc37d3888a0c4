// The page on a real X server: the control window nests in the page's window and shows its
// status there (skipped without a display).
#include <gtest/gtest.h>

#include <string>

#include "IOrvandelMarrowbyControl.h"
#include "PageHost.h"
#include "fakegame_cabinet.h"
#include "x11_screen.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using winshim::testing::GdiOp;

TEST(ControlOnX11, PlaysThePage) {
  if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
  controltest::GameCabinetOverride noGame(std::string("not a cabinet"));  // the status stays on screen
  pagehost::PageHost page(640, 480);
  ASSERT_NE(page.HostWindow(), nullptr);
  std::string error;
  ASSERT_TRUE(page.LoadControlLibrary(QV_CONTROL_DLL, &error)) << error;
  ASSERT_EQ(page.CreateControl(CLSID_OrvandelMarrowbyControl), S_OK);
  ASSERT_EQ(page.LoadParameters({{"DownloadUrl", u"https://example.org/"}, {"MSN", u"1"}}), S_OK);
  winshim::testing::TakeGdiOps();
  ASSERT_EQ(page.Activate(), S_OK);

  HWND control = page.ControlWindow();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetParent(control), page.HostWindow());
  EXPECT_TRUE(IsWindowVisible(control));
  RECT client{};
  ASSERT_TRUE(GetClientRect(control, &client));
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);

  // The window is painted with the frame over its bounds and, once the launcher has ended, the
  // status text at its centre.
  bool framed = false, sorry = false;
  page.PumpUntil(
      [&] {
        for (const GdiOp& op : winshim::testing::TakeGdiOps()) {
          if (op.hwnd != control) continue;
          if (op.kind == GdiOp::Kind::Rectangle && op.rect.right == 640 && op.rect.bottom == 480) framed = true;
          if (op.kind == GdiOp::Kind::Text && op.text == "Sorry, the game cannot run.") {
            sorry = true;
            EXPECT_EQ(op.x, 320);
            EXPECT_EQ(op.y, 240);
          }
        }
        return framed && sorry;
      },
      20000);
  EXPECT_TRUE(framed);
  EXPECT_TRUE(sorry);

  // On the screen: a black frame, white inside, and dark text across the middle.
  Shown shown = ReadWindow(reinterpret_cast<uintptr_t>(control), 640, 480);
  ASSERT_TRUE(shown.ok);
  EXPECT_EQ(shown.topLeft, 0u);
  EXPECT_EQ(shown.inside, 0xFFFFFFu);
  EXPECT_GT(shown.darkInTextBand, 30);

  for (const char* method : {"GameMenu", "MuteOn", "PauseOff", "LoadGame"}) EXPECT_EQ(page.Call(method), S_OK);
  VARIANT xml;
  VariantInit(&xml);
  xml.vt = VT_I4;
  xml.lVal = 5;
  EXPECT_EQ(page.Call("CustomReturn", {xml}), S_OK);
  EXPECT_EQ(page.Call("NoSuchMethod"), DISP_E_UNKNOWNNAME);

  page.ReleaseControl();
  EXPECT_FALSE(IsWindow(control)) << "closing the control destroys its window";
  EXPECT_TRUE(page.PumpUntil([&] { return page.CanUnloadNow() == S_OK; }, 5000)) << "the launcher has left too";
}

}  // namespace
