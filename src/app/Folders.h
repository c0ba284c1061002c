#pragma once

#include <QString>
#include <QStringList>

namespace kt {

// Where the media and the settings file are. Portable (beside the executable: videos/ and the
// .ini) unless the program runs installed: from a folder named "bin" with neither a videos/
// folder nor its .ini beside it. Installed, it uses the user's folders:
// $XDG_CONFIG_HOME/korvane-tessaly/korvane-tessaly.ini and "Korvane Tessaly" in the videos
// folder (XDG_VIDEOS_DIR, usually ~/Videos).
struct Folders {
  QString mediaDir;      // ends with a separator
  QString settingsPath;  // the INI file
  bool portable = true;
  // The installed layout's default folders, made on first run.
  QStringList toCreate;
};

// `mediaDir` and `settingsPath` are what the command line gave (empty: not given); they win.
Folders ChooseFolders(const QString& executablePath, const QString& mediaDir,
                      const QString& settingsPath);

// Makes `toCreate`; a failure shows later, where the folder is read or written.
void CreateFolders(const Folders& folders);

}  // namespace kt
