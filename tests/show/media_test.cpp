// Which file a video number and the idle image come from, and stills that stay.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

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
    // The engine is told of the same file, ahead of any cue; stills and the unchecked .avi are no
    // clips to read.
    const bool clip =
        c.files.contains(c.chosen) && !c.chosen.endsWith(".jpg") && !c.chosen.endsWith(".png");
    EXPECT_EQ(P().FolderClips().filter(Media("7.")),
              clip ? QStringList{Media(c.chosen)} : QStringList{});
  }
}

TEST_F(MediaLookup, TheEngineHearsOfEveryClipAtStartAndAsTheFolderChanges) {
  EXPECT_EQ(E().expected, QStringList{});
  Touch("3.mp4");
  Touch("12.mkv");
  Touch("12.avi");
  Touch("4.png");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return E().expected == QStringList{Media("3.mp4"), Media("12.avi")};
      },
      10000))
      << E().expected.join(' ').toStdString();
  QFile::remove(Media("3.mp4"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return E().expected == QStringList{Media("12.avi")}; }, 10000))
      << E().expected.join(' ').toStdString();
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

// The first-run text shows while the folder holds nothing a desk can select.
TEST_F(MediaLookup, FirstRunTextWhileTheFolderHoldsNothingToPlay) {
  struct Case {
    QStringList files;
    bool shown;
  };
  const Case cases[] = {
      {{}, true},
      {{"nothing.jpg", "nothing.png"}, true},
      // Names the lookup never finds: not numbered 1 to 255, another extension or case.
      {{"0.mp4", "256.mp4", "07.mp4", "1.MP4", "1.gif", "clip.mp4", "1.mp4.txt"}, true},
      {{"nothing.jpg", "255.mpg"}, false},
      {{"1.mp4"}, false},
      {{"12.png"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(" ").toStdString());
    for (const QString& f : QDir(mediaDir).entryList(QDir::Files)) QFile::remove(Media(f));
    for (const QString& f : c.files) Touch(f);
    show->UpdateFirstRun();
    EXPECT_EQ(view.firstRunVisible, c.shown);
  }
}

TEST_F(MediaLookup, FirstRunTextGoesWhenAClipAppearsInTheWatchedFolder) {
  ASSERT_TRUE(view.firstRunVisible);
  Touch("nothing.jpg");
  // Only the folder's watcher tells the show: no call from the test.
  QTest::qWait(300);
  EXPECT_TRUE(view.firstRunVisible);
  Touch("3.mp4");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.firstRunVisible; }, 10000));
  // Back when the folder is empty again, as long as nothing has played.
  QFile::remove(Media("3.mp4"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.firstRunVisible; }, 10000));
}

TEST_F(MediaLookup, FirstRunTextGoesForGoodOnceASelectionPlays) {
  // A selection of what is not there plays nothing: the text stays.
  Send(Slots(4, 0, 0, 255, 0, 0, 0));
  EXPECT_TRUE(view.firstRunVisible);
  // The clip arrives and the desk selects it before the watcher has said so.
  Touch("5.mp4");
  Send(Slots(5, 0, 0, 255, 0, 0, 0));
  EXPECT_FALSE(view.firstRunVisible);
  QFile::remove(Media("5.mp4"));
  show->UpdateFirstRun();
  EXPECT_FALSE(view.firstRunVisible);
}

}  // namespace
}  // namespace kt::test
