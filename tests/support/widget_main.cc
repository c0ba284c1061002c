// gtest entry for tests that need a QApplication (widget and end-to-end tests).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Korvane Tessaly");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
