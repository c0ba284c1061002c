// What the web console reads from a request by itself. Input: one selector byte, then text: a media
// name, the head of an upload, a Cookie header or a settings change (JSON). A name that reads has
// no folder in it and names a file the player plays; a change that reads stays in CONFIG's ranges
// and a refused one changes nothing.

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/SourceFilter.h"
#include "web/Requests.h"
#include "web/SettingsForm.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_web_request: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string error;
      const auto name = kt::web::ParseMediaName(text, error);
      Check(name.has_value() == error.empty(), "a name reads or says why not");
      if (name) {
        const std::string file = name->FileName();
        Check(file.find('/') == std::string::npos && file.find('\\') == std::string::npos,
              "no folder in a name");
        Check(file.front() != '.', "no hidden name");
        Check(name->number >= 1 && name->number <= 255, "a video number");
        std::string again;
        Check(kt::web::ParseMediaName(file, again).has_value(), "a name reads back");
      }
      break;
    }
    case 1:
      for (const char* ext : {".mp4", ".wmv", ".avi", ".mkv", ".mpg", ".jpg", ".png", ".x"}) {
        kt::web::LooksLikeMedia(text, ext);
      }
      break;
    case 2: {
      const std::string value = kt::web::CookieValue(text, "kt_session");
      Check(value.find(';') == std::string::npos, "a cookie value ends at its separator");
      kt::web::ParseDecimal(text, 1000);
      break;
    }
    default: {
      kt::web::SettingsChoices choices{{"0.0.0.0", "192.0.2.2"}, {}};
      kt::web::ConsoleSettings settings;
      const kt::web::ConsoleSettings before = settings;
      QString field, error;
      const bool ok =
          kt::web::ReadSettingsChange(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                      choices, settings, field, error);
      if (!ok) {
        Check(settings == before, "a refused change changes nothing");
        Check(!error.isEmpty(), "a refusal says why");
        break;
      }
      Check(settings.port >= 1025 && settings.port <= 65355, "port in range");
      Check(settings.universe >= 0 && settings.universe <= 255, "universe in range");
      Check(settings.channel >= 1 && settings.channel <= 505, "channel in range");
      Check(settings.sacnUniverse >= 1 && settings.sacnUniverse <= 63999, "sACN universe");
      Check(settings.preroll >= 0 && settings.preroll <= 8, "preroll in range");
      Check(choices.addresses.contains(settings.bind), "a bind address offered");
      Check(kt::SourceFilter::Parse(settings.allow.toStdString()).has_value(), "allow list reads");
      break;
    }
  }
  return 0;
}
