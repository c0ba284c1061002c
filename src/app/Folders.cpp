/*
 * Works out the media folder and the INI path from where the executable is, lets paths from the
 * command line override them, and leaves the making of folders to a separate call.
 */
#include "app/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "settings/IniFile.h"

namespace kt {

Folders ChooseFolders(const QString& executablePath, const QString& mediaDir,
                      const QString& settingsPath) {
  const QFileInfo exe(executablePath);
  const QString besideExe = exe.absolutePath();
  const QString portableMedia = besideExe + "/videos";
  const QString portableSettings = SettingsPathFor(exe.absoluteFilePath());

  Folders folders;
  // /usr/bin/player with nothing beside it counts as installed; /opt/tessaly/player is portable,
  // and so is /usr/bin/player once /usr/bin/videos exists.
  folders.portable = exe.absoluteDir().dirName() != QLatin1String("bin") ||
                     QFileInfo(portableMedia).isDir() || QFileInfo::exists(portableSettings);
  if (folders.portable) {
    folders.mediaDir = portableMedia;
    folders.settingsPath = portableSettings;
  } else {
    folders.mediaDir =
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Korvane Tessaly";
    folders.settingsPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           "/korvane-tessaly/korvane-tessaly.ini";
    // A default that the command line replaces is not created.
    if (mediaDir.isEmpty()) folders.toCreate << folders.mediaDir;
    if (settingsPath.isEmpty()) folders.toCreate << QFileInfo(folders.settingsPath).absolutePath();
  }
  if (!mediaDir.isEmpty()) folders.mediaDir = QDir(mediaDir).absolutePath();
  if (!settingsPath.isEmpty()) folders.settingsPath = QFileInfo(settingsPath).absoluteFilePath();
  // cleanPath drops a trailing slash, so one is put back: /clips and /clips/ both end as /clips/.
  folders.mediaDir = QDir::cleanPath(folders.mediaDir) + '/';
  return folders;
}

void CreateFolders(const Folders& folders) {
  for (const QString& dir : folders.toCreate) QDir().mkpath(dir);
}

}  // namespace kt
