// Which screen a choice names, and where a normal placement goes on the chosen screen.
#include <gtest/gtest.h>

#include <QList>
#include <QRect>

#include "ui/ScreenPlacement.h"

namespace kt {
namespace {

const QList<ScreenInfo> kScreens{{"DP-1", {0, 0, 1920, 1080}, true},
                                 {"HDMI-1", {1920, 0, 1280, 720}, false},
                                 {"2", {-800, 0, 800, 600}, false}};

TEST(ScreenChoice, NamesNumbersAndAbsentScreens) {
  const struct {
    const char* choice;
    int index;
  } cases[] = {
      {"", -1},         // the primary screen
      {"  ", -1},       // blanks too
      {"HDMI-1", 1},    // by name
      {" hdmi-1 ", 1},  // trimmed, case ignored when nothing matches exactly
      {"1", 0},         // by number from 1
      {"2", 2},         // a screen named "2" comes before screen number 2
      {"3", 2},         // the last number
      {"4", -1},        // past the last
      {"0", -1},        // numbers start at 1
      {"-1", -1},       //
      {"HDMI-2", -1},   // not plugged in
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindScreen(c.choice, kScreens), c.index) << "'" << c.choice << "'";
  }
}

TEST(ScreenChoice, ListingGivesNumberNameGeometryAndThePrimary) {
  EXPECT_EQ(DescribeScreens(kScreens).toStdString(),
            "1: DP-1 1920x1080+0+0 (primary)\n"
            "2: HDMI-1 1280x720+1920+0\n"
            "3: 2 800x600-800+0\n");
}

TEST(ScreenChoice, PlacementGoesOntoTheTargetScreen) {
  const QList<QRect> screens{kScreens[0].geometry, kScreens[1].geometry};
  const QRect left = screens[0];
  const QRect right = screens[1];
  const struct {
    const char* what;
    QRect placement;
    QRect target;
    QRect expected;
  } cases[] = {
      {"already there", {100, 50, 400, 300}, left, {100, 50, 400, 300}},
      {"carried to the same place on the target", {100, 50, 400, 300}, right, {2020, 50, 400, 300}},
      {"and back", {2020, 50, 400, 300}, left, {100, 50, 400, 300}},
      {"pushed in where it would stick out", {1500, 600, 400, 300}, right, {2800, 420, 400, 300}},
      {"shrunk to a smaller screen", {0, 0, 1920, 1080}, right, {1920, 0, 1280, 720}},
      {"from nowhere: moved in whole", {5000, 5000, 300, 300}, right, {2900, 420, 300, 300}},
      {"centre on the target but sticking out is left alone",
       {1800, 0, 400, 300},
       right,
       {1800, 0, 400, 300}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceOn(c.placement, c.target, screens), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kt
