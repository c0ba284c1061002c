#pragma once

// What the web console reads from a request by itself: media names, the head of an uploaded file,
// cookies. No Qt: the fuzzer drives it alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt::web {

// A media file name as the console accepts it: a video number (1 to 255) and one of the player's
// extensions, nothing else ("7.mp4"). No folder, no hidden file, no other name.
struct MediaName {
  int number = 0;
  std::string extension;  // with its dot, lower case

  std::string FileName() const { return std::to_string(number) + extension; }
};

// The name, or the reason it is refused in `error`.
std::optional<MediaName> ParseMediaName(std::string_view text, std::string& error);

// Whether the first bytes of a file are those of a medium of its extension's kind (MP4 and MOV,
// ASF, AVI, Matroska and WebM, MPEG program or transport stream, JPEG, PNG). Names alone are not
// trusted: a text file called 7.mp4 would stop the show's picture at its cue.
bool LooksLikeMedia(std::string_view head, std::string_view extension);
// How many bytes LooksLikeMedia needs at most.
constexpr std::size_t kMediaHeadSize = 32;

// The value of one cookie in a Cookie header; empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

// A decimal number from 0 to max in a text of digits only.
std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t max);

// Compares in a time that depends on the lengths only.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace kt::web
