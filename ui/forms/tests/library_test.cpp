// The library's use-counted start and stop.
#include <gtest/gtest.h>

#include "outside/shared/config_info.h"
#include "ui/forms/qnforms.h"

TEST(FormsLibrary, UseCountedStartAndStop) {
  ASSERT_EQ(dlgInitLibrary(), 0u);
  ASSERT_EQ(dlgInitLibrary(), 0u);
  EXPECT_EQ(forms::libraryUseCount(), 2u);
  EXPECT_NE(g_pConfigData, nullptr);
  EXPECT_EQ(dlgFreeLibrary(), 0u);
  EXPECT_NE(g_pConfigData, nullptr);  // still started for the other user
  EXPECT_EQ(dlgFreeLibrary(), 0u);
  EXPECT_EQ(g_pConfigData, nullptr);
  // A stop too many changes nothing.
  EXPECT_EQ(dlgFreeLibrary(), 0u);
  EXPECT_EQ(forms::libraryUseCount(), 0u);
}
