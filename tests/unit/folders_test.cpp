// Portable or installed: where the media and the settings are.
#include "app/Folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kt {
namespace {

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) saved_.append(qgetenv(name));
    qputenv("HOME", Path("home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", Path("config").toLocal8Bit());
    // The videos folder as xdg-user-dirs names it.
    QDir().mkpath(Path("config"));
    QFile dirs(Path("config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  }
  void TearDown() override {
    qputenv("HOME", saved_[0]);
    qputenv("XDG_CONFIG_HOME", saved_[1]);
  }
  QString Path(const QString& relative) const { return dir_.path() + "/" + relative; }
  // An executable at `relative`, with its folder.
  QString Exe(const QString& relative) {
    QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
    return Path(relative);
  }

  QTemporaryDir dir_;
  QList<QByteArray> saved_;
};

TEST_F(FoldersTest, InstalledUsesTheUsersFoldersAndMakesThem) {
  const Folders f = ChooseFolders(Exe("usr/bin/korvane-tessaly"), {}, {});
  EXPECT_FALSE(f.portable);
  EXPECT_EQ(f.mediaDir, Path("home/Filme/Korvane Tessaly/"));
  EXPECT_EQ(f.settingsPath, Path("config/korvane-tessaly/korvane-tessaly.ini"));
  CreateFolders(f);
  EXPECT_TRUE(QFileInfo(Path("home/Filme/Korvane Tessaly")).isDir());
  EXPECT_TRUE(QFileInfo(Path("config/korvane-tessaly")).isDir());
}

TEST_F(FoldersTest, PortableBesideTheExecutable) {
  // A build folder; a bin folder with videos/ beside the program; one with the .ini beside it.
  QDir().mkpath(Path("stick/bin/videos"));
  QDir().mkpath(Path("other/bin"));
  QFile ini(Path("other/bin/korvane-tessaly.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.close();
  for (const char* folder : {"build", "stick/bin", "other/bin"}) {
    SCOPED_TRACE(folder);
    const QString exe = Exe(QString(folder) + "/korvane-tessaly");
    const Folders f = ChooseFolders(exe, {}, {});
    EXPECT_TRUE(f.portable);
    EXPECT_EQ(f.mediaDir, Path(QString(folder) + "/videos/"));
    EXPECT_EQ(f.settingsPath, Path(QString(folder) + "/korvane-tessaly.ini"));
    EXPECT_TRUE(f.toCreate.isEmpty());
  }
}

TEST_F(FoldersTest, TheCommandLineWinsAndIsNotCreated) {
  const Folders f =
      ChooseFolders(Exe("usr/bin/korvane-tessaly"), Path("show/media"), Path("show/kt.ini"));
  EXPECT_EQ(f.mediaDir, Path("show/media/"));
  EXPECT_EQ(f.settingsPath, Path("show/kt.ini"));
  EXPECT_TRUE(f.toCreate.isEmpty());
}

}  // namespace
}  // namespace kt
