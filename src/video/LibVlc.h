#pragma once

#include <vlc/vlc.h>

#include <QLibrary>
#include <memory>

namespace kt {

// libvlc's entry points, resolved from the shared library at run time: a missing or broken engine
// must leave the program running without video rather than stop it from starting.
class LibVlc {
 public:
  // Loads the library named by KORVANE_LIBVLC, else the platform's usual one. Null when it cannot
  // be loaded, lacks an entry point we need or has a major version we do not know (libvlc 4
  // changed the signatures of calls we make).
  static std::unique_ptr<LibVlc> Load();

  // Major version of the running library (2 or 3).
  int major = 0;

  decltype(&libvlc_new) new_instance = nullptr;
  decltype(&libvlc_release) release = nullptr;
  decltype(&libvlc_get_version) get_version = nullptr;
  decltype(&libvlc_media_new_path) media_new_path = nullptr;
  decltype(&libvlc_media_new_location) media_new_location = nullptr;
  decltype(&libvlc_media_add_option) media_add_option = nullptr;
  decltype(&libvlc_media_release) media_release = nullptr;
  decltype(&libvlc_media_player_new) player_new = nullptr;
  decltype(&libvlc_media_player_set_media) player_set_media = nullptr;
  decltype(&libvlc_media_player_release) player_release = nullptr;
  decltype(&libvlc_media_player_play) player_play = nullptr;
  decltype(&libvlc_media_player_set_pause) player_set_pause = nullptr;
  decltype(&libvlc_video_set_callbacks) video_set_callbacks = nullptr;
  decltype(&libvlc_video_set_format_callbacks) video_set_format_callbacks = nullptr;
  decltype(&libvlc_media_tracks_get) media_tracks_get = nullptr;
  decltype(&libvlc_media_tracks_release) media_tracks_release = nullptr;
  decltype(&libvlc_media_player_stop) player_stop = nullptr;
  decltype(&libvlc_media_player_get_state) player_get_state = nullptr;
  decltype(&libvlc_media_player_event_manager) player_event_manager = nullptr;
  // Absent before libvlc 2.1.
  decltype(&libvlc_media_player_set_video_title_display) player_set_video_title_display = nullptr;
  decltype(&libvlc_event_attach) event_attach = nullptr;
  decltype(&libvlc_event_detach) event_detach = nullptr;
  decltype(&libvlc_audio_set_volume) audio_set_volume = nullptr;
  decltype(&libvlc_media_player_get_time) player_get_time = nullptr;
  decltype(&libvlc_media_player_set_time) player_set_time = nullptr;
  decltype(&libvlc_media_player_get_length) player_get_length = nullptr;
  // Absent before libvlc 3.
  decltype(&libvlc_media_parse_with_options) media_parse_with_options = nullptr;
  decltype(&libvlc_media_get_parsed_status) media_get_parsed_status = nullptr;

 private:
  LibVlc() = default;
  bool Resolve();

  // Never unloaded: libvlc's plug-ins may leave threads behind that still run its code.
  QLibrary library_;
};

}  // namespace kt
