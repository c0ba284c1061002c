// Which file a video number and the idle image come from, and stills that stay.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ShowFixture.h"

namespace kt::test {
namespace {

using MediaLookup = ShowFixture;

TEST_F(MediaLookup, VideoFileForTheFilesThere) {
  struct Case {
    QStringList files;
    QString chosen;
  };
  const Case cases[] = {
      // The first three win over every later format.
      {{"7.avi", "7.mov"}, "7.avi"},
      {{"7.wmv", "7.mkv", "7.png"}, "7.wmv"},
      {{"7.mp4", "7.mpg"}, "7.mp4"},
      // Then .mov, .mkv, .webm, .mpg in that order.
      {{"7.mov", "7.mkv", "7.webm", "7.mpg"}, "7.mov"},
      {{"7.mkv", "7.webm", "7.mpg"}, "7.mkv"},
      {{"7.webm", "7.mpg"}, "7.webm"},
      {{"7.mpg"}, "7.mpg"},
      // Stills after every video.
      {{"7.mpg", "7.jpg"}, "7.mpg"},
      {{"7.jpg", "7.png"}, "7.jpg"},
      {{"7.png"}, "7.png"},
      // Nothing there, or only what is not looked for: .avi, unchecked.
      {{"7.gif", "7.MKV", "70.mkv", "7.mkv.txt"}, "7.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(" ").toStdString());
    for (const QString& f : QDir(mediaDir).entryList(QDir::Files)) QFile::remove(Media(f));
    for (const QString& f : c.files) Touch(f);
    EXPECT_EQ(P().VideoFileName(7), Media(c.chosen));
  }
}

TEST_F(MediaLookup, IdleImageIsNothingJpgElseNothingPng) {
  struct Case {
    QStringList files;
    QString chosen;
  };
  const Case cases[] = {
      {{}, "nothing.jpg"},  // played unchecked, as always
      {{"nothing.png"}, "nothing.png"},
      {{"nothing.jpg", "nothing.png"}, "nothing.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(" ").toStdString());
    for (const QString& f : c.files) Touch(f);
    P().CurrentVideo() = 5;
    P().SelectVideo(0);
    EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media(c.chosen)}));
  }
}

TEST_F(MediaLookup, StillStaysUntilTheNextSelectionLoopOrNot) {
  Touch("nothing.png");
  Touch("4.png");
  Touch("5.mkv");
  for (const bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    P().SelectVideo(0);
    Take();
    P().SelectVideo(4);
    ASSERT_EQ(Take().front(), "Play " + Media("4.png"));
    P().Loop() = loop;
    E().FireEndReached();
    E().FireEndReached();
    EXPECT_EQ(Take(), QStringList{}) << "a still neither restarts nor gives way to the idle image";
  }
  // A video after the still ends as videos do.
  P().SelectVideo(5);
  EXPECT_EQ(Take().front(), "Play " + Media("5.mkv"));
  E().FireEndReached();
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.png")}));
}

}  // namespace
}  // namespace kt::test
