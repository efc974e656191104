// A least system tray for tests on an X display: owns the tray selection of screen 0, takes the
// icons that ask to dock into a strip at the top left corner of the screen and says so on
// standard output ("tray ready", then "docked <window>"). Ends when killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Window strip = XCreateSimpleWindow(d, root, 0, 0, 120, 24, 0, 0, 0x404040);
  XMapWindow(d, strip);
  const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(d, "MANAGER", False);
  const Atom visual = XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False);
  VisualID id = XVisualIDFromVisual(DefaultVisual(d, screen));
  XChangeProperty(d, strip, visual, XA_VISUALID, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&id), 1);
  XSetSelectionOwner(d, selection, strip, CurrentTime);
  if (XGetSelectionOwner(d, selection) != strip) return 2;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = root;
  e.xclient.message_type = manager;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = static_cast<long>(selection);
  e.xclient.data.l[2] = static_cast<long>(strip);
  XSendEvent(d, root, False, StructureNotifyMask, &e);
  XFlush(d);
  std::puts("tray ready");
  std::fflush(stdout);
  int docked = 0;
  for (;;) {
    XNextEvent(d, &e);
    // SYSTEM_TRAY_REQUEST_DOCK: opcode 0, the icon's window in l[2].
    if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
      const Window icon = static_cast<Window>(e.xclient.data.l[2]);
      XReparentWindow(d, icon, strip, 24 * docked++, 0);
      XResizeWindow(d, icon, 24, 24);
      XMapWindow(d, icon);
      XFlush(d);
      std::printf("docked %lu\n", icon);
      std::fflush(stdout);
    }
  }
}
