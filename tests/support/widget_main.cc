// gtest entry for tests that need a QApplication (widget and end-to-end tests).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Listing the tests (and widget tests anywhere) needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvane Tessaly");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
