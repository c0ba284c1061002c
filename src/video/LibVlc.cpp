/*
 * Opens the libvlc shared library at run time and fills a table of function pointers from it. Load
 * picks the library's name, resolves the symbols, then asks the library for its version, and hands
 * the table out only when all of this succeeded. A caller therefore gets either null or a table
 * whose required entries are all set.
 */
#include "video/LibVlc.h"

#include <QString>
#include <QtGlobal>
#include <type_traits>

namespace kt {

namespace {

QString LibraryName() {
  // An unset variable and an empty one both fall through to the platform's name.
  const QString chosen = qEnvironmentVariable("KORVANE_LIBVLC");
  if (!chosen.isEmpty()) return chosen;
#if defined(Q_OS_WIN)
  return QStringLiteral("libvlc");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("libvlc.dylib");
#else
  return QStringLiteral("libvlc.so.5");
#endif
}

// "3.0.24 Vetinari" gives 3; anything unreadable gives 0.
int MajorVersion(const char* version) {
  if (version == nullptr) return 0;
  const QString text = QString::fromLatin1(version);
  return text.section(QLatin1Char('.'), 0, 0).toInt();
}

}  // namespace

std::unique_ptr<LibVlc> LibVlc::Load() {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<LibVlc> vlc(new LibVlc);
  vlc->library_.setFileName(LibraryName());
  if (!vlc->library_.load() || !vlc->Resolve()) return nullptr;
  // Only called after Resolve succeeded, since get_version is null until then.
  vlc->major = MajorVersion(vlc->get_version());
  // An unreadable version counts as 0 and is refused here too, like a 4.
  if (vlc->major < 2 || vlc->major > 3) return nullptr;
  return vlc;
}

bool LibVlc::Resolve() {
  bool complete = true;
  auto need = [&](auto& fn, const char* name) {
    // The cast takes its type from the field, which the header declares, so only the name string
    // ties a field to its symbol: a wrong name would still compile.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library_.resolve(name));
    if (fn == nullptr) complete = false;
  };
  need(new_instance, "libvlc_new");
  need(release, "libvlc_release");
  need(get_version, "libvlc_get_version");
  need(media_new_path, "libvlc_media_new_path");
  need(media_new_location, "libvlc_media_new_location");
  need(media_add_option, "libvlc_media_add_option");
  need(media_release, "libvlc_media_release");
  need(player_new, "libvlc_media_player_new");
  need(player_set_media, "libvlc_media_player_set_media");
  need(player_release, "libvlc_media_player_release");
  need(player_play, "libvlc_media_player_play");
  need(player_set_pause, "libvlc_media_player_set_pause");
  need(video_set_callbacks, "libvlc_video_set_callbacks");
  need(video_set_format_callbacks, "libvlc_video_set_format_callbacks");
  need(media_tracks_get, "libvlc_media_tracks_get");
  need(media_tracks_release, "libvlc_media_tracks_release");
  need(player_stop, "libvlc_media_player_stop");
  need(player_get_state, "libvlc_media_player_get_state");
  need(player_event_manager, "libvlc_media_player_event_manager");
  need(event_attach, "libvlc_event_attach");
  need(event_detach, "libvlc_event_detach");
  need(audio_set_volume, "libvlc_audio_set_volume");
  need(player_get_time, "libvlc_media_player_get_time");
  need(player_set_time, "libvlc_media_player_set_time");
  need(player_get_length, "libvlc_media_player_get_length");
  // These three bypass need, so a library without them still loads; their pointers then stay null
  // and must be checked before a call.
  player_set_video_title_display = reinterpret_cast<decltype(player_set_video_title_display)>(
      library_.resolve("libvlc_media_player_set_video_title_display"));
  media_parse_with_options = reinterpret_cast<decltype(media_parse_with_options)>(
      library_.resolve("libvlc_media_parse_with_options"));
  media_get_parsed_status = reinterpret_cast<decltype(media_get_parsed_status)>(
      library_.resolve("libvlc_media_get_parsed_status"));
  return complete;
}

}  // namespace kt
