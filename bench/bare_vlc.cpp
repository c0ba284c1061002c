// bare_vlc: the reference the player is measured against. One full-screen X11 window and libvlc
// called directly, with the engine arguments the player uses and nothing of the player's own.
// Commands on stdin, one a line; it prints nothing.
//   play PATH    stop, set media, play
//   adjust on    the adjust filter on, at the player's full-dimmer values
//   quit

#include <X11/Xlib.h>
#include <vlc/vlc.h>

#include <cstdint>
#include <iostream>
#include <string>

int main() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "bare_vlc: cannot open the X display\n";
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  // Override-redirect: placed over the whole screen at once, without a window manager's say.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                    DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);

  const char* args[] = {"--ignore-config",
                        "--intf=dummy",
                        "--quiet",
                        "--drop-late-frames",
                        "--spu",
                        "--no-osd",
                        "--no-video-on-top",
                        "--no-snapshot-preview",
                        "--image-duration=-1"};
  libvlc_instance_t* vlc = libvlc_new(sizeof args / sizeof *args, args);
  if (vlc == nullptr) {
    std::cerr << "bare_vlc: libvlc_new failed\n";
    return 1;
  }
  libvlc_media_player_t* player = libvlc_media_player_new(vlc);
  libvlc_media_player_set_xwindow(player, static_cast<std::uint32_t>(window));
  libvlc_video_set_mouse_input(player, 0);
  libvlc_video_set_key_input(player, 0);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("play ", 0) == 0) {
      libvlc_media_player_stop(player);
      libvlc_media_t* media = libvlc_media_new_path(vlc, line.substr(5).c_str());
      libvlc_media_player_set_media(player, media);
      libvlc_media_release(media);
      libvlc_media_player_play(player);
    } else if (line == "adjust on") {
      libvlc_video_set_adjust_int(player, libvlc_adjust_Enable, 1);
      libvlc_video_set_adjust_float(player, libvlc_adjust_Contrast, 0.9975f);
      libvlc_video_set_adjust_float(player, libvlc_adjust_Brightness, 0.9975f);
      libvlc_video_set_adjust_float(player, libvlc_adjust_Saturation, 0.9975f);
      libvlc_video_set_adjust_float(player, libvlc_adjust_Hue, 0.0f);
    } else if (line == "quit") {
      break;
    }
  }
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_release(vlc);
  XCloseDisplay(display);
  return 0;
}
