/*
 * Parses and checks the pieces of a request that a browser can fill with anything: numbers, media
 * names, the first bytes of a file, cookies and secrets. The functions keep no state and report
 * bad input by an empty result or false. ParseMediaName builds on ParseDecimal and adds the reason
 * for a refusal.
 */
#include "web/Requests.h"

#include <algorithm>
#include <cctype>

#include "show/MediaFiles.h"

namespace kt::web {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The size is tested first because substr throws when `at` lies past the end: a 5-byte head tested
// for "AVI " at 8 simply gives false.
bool StartsWith(std::string_view s, std::string_view prefix, std::size_t at = 0) {
  return s.size() >= at + prefix.size() && s.substr(at, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t max) {
  // Eighteen digits stay below 10^18, which an int64 holds, so the loop cannot overflow and needs
  // no check of its own.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<MediaName> ParseMediaName(std::string_view text, std::string& error) {
  const std::size_t dot = text.find('.');
  const auto refuse = [&](std::string why) -> std::optional<MediaName> {
    error = std::move(why);
    return std::nullopt;
  };
  if (text.find_first_of("/\\") != std::string_view::npos || text.find("..") != text.npos) {
    return refuse("A file name must not contain a folder: name it by its number, e.g. 7.mp4.");
  }
  if (dot == std::string_view::npos || dot == 0) {
    return refuse("Name the file by its video number and extension, e.g. 7.mp4.");
  }
  // The bound lies far above the highest video number, so that 300.mp4 gets the range message
  // below and not the naming one. 07.mp4 is refused, or two spellings would mean one file; 0.mp4
  // passes here and fails the range.
  const auto number = ParseDecimal(text.substr(0, dot), 100000);
  if (!number || (dot > 1 && text[0] == '0')) {
    return refuse("Name the file by its video number and extension, e.g. 7.mp4.");
  }
  if (*number < 1 || *number > kMaxVideoNumber) {
    return refuse("The video number must be from 1 to 255.");
  }
  // Taken from the first dot, so 7.old.mp4 yields ".old.mp4", which is compared whole.
  const std::string extension = Lower(text.substr(dot));
  const bool known = std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                                 [&](const char* e) { return extension == e; });
  if (!known) {
    return refuse(
        "The player plays .mp4, .wmv, .avi, .mov, .mkv, .webm, .mpg, .jpg and .png files.");
  }
  return MediaName{static_cast<int>(*number), extension};
}

bool LooksLikeMedia(std::string_view head, std::string_view extension) {
  const std::string ext = Lower(extension);
  if (ext == ".mp4" || ext == ".mov") {
    // An ISO media box: size, then a type that starts such files.
    if (head.size() < 8) return false;
    const std::string_view type = head.substr(4, 4);
    return type == "ftyp" || type == "moov" || type == "mdat" || type == "free" || type == "wide" ||
           type == "skip";
  }
  if (ext == ".wmv") {
    return StartsWith(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11");
  }
  if (ext == ".avi") return StartsWith(head, "RIFF") && StartsWith(head, "AVI ", 8);
  if (ext == ".mkv" || ext == ".webm") return StartsWith(head, "\x1A\x45\xDF\xA3");
  if (ext == ".mpg") {
    // The length is given because a view made from the bare literal would end at its first zero
    // byte, and an empty prefix matches everything.
    if (StartsWith(head, std::string_view("\x00\x00\x01\xBA", 4)) ||
        StartsWith(head, std::string_view("\x00\x00\x01\xB3", 4))) {
      return true;
    }
    // A transport stream: a sync byte every 188 bytes; the head holds the first only.
    return !head.empty() && head[0] == '\x47';
  }
  if (ext == ".jpg") return StartsWith(head, "\xFF\xD8\xFF");
  if (ext == ".png") return StartsWith(head, "\x89PNG\r\n\x1A\n");
  return false;
}

// Walks the pairs between semicolons and returns the first whose name matches exactly: in "a=1;
// b=2" the second pair starts with a space, which is stripped before the comparison.
std::string CookieValue(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

// Gathers the differing bits of all bytes and looks at them only at the end, so the time does not
// tell where the first difference is.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace kt::web
