#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kt {

// Raised when the system refuses a write; its text is what the operator sees.
class SettingsWriteError : public std::runtime_error {
 public:
  explicit SettingsWriteError(const QString& path);
};

// Reads an INI integer: blanks, one sign, then decimal (32-bit range) or up to eight hex digits
// after "$", "x", "X", "0x" or "0X", read as a 32-bit pattern. Anything else gives nothing.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// The settings file beside an executable: ".exe" (any case) dropped, ".ini" added.
QString SettingsPathFor(const QString& executablePath);

// A Windows-style INI file with private-profile semantics: case-blind names, trimmed and unquoted
// values, the first of duplicate keys wins, and every write reaches the disk at once, replacing the
// file atomically and leaving every other line as it was.
class IniFile {
 public:
  explicit IniFile(QString path);

  const QString& FileName() const { return path_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t def) const;

  // Both throw SettingsWriteError when the file cannot be written.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, std::int32_t value);

  // Writes go through at once; this only asks the system to put them on the disk.
  void UpdateFile();

 private:
  QString path_;
};

}  // namespace kt
