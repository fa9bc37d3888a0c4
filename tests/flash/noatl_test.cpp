// The Flash movie host where no ATL library exists (as on every Linux system): starts fail, the
// engine cursor comes back and the caller takes its no-movie path.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "TestPlatform.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "flash/TFlashMovie.h"

TEST(FlashWithoutAtl, EveryStartFailsAndLeavesTheGameAsItWas) {
  mkdir("assets", 0755);
  if (FILE* f = std::fopen("assets/flashtest_intro.swf", "wb")) std::fclose(f);
  apptest::TestPlatform platform("--multiple");
  platform->CreateMainWindow();
  for (int round = 0; round < 2; ++round) {
    for (bool interactive : {false, true}) {
      TFlashMovie movie("flashtest_intro.swf");
      EXPECT_FALSE(movie.Start(false, true, interactive));
      EXPECT_FALSE(movie.IsPlaying());
      EXPECT_TRUE(platform.impl()->mCursorVisible);
      EXPECT_FALSE(platform->GetWindowManager()->movieShowing);
      EXPECT_FALSE(platform->GetWindowManager()->movieInput);
      EXPECT_FALSE(GetWindow(platform->GetMainWindow(), GW_CHILD));
    }
  }
  ResetConfigForTesting();
}
