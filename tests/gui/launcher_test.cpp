// The launcher, run as a child process with a temporary HOME and a stub
// browser: without a display, and with its window on a virtual X server that
// the tests drive (clicks and close requests sent as X events).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>

#include <optional>

#include "chronode.h"
#include "cli/app_runner.h"
#include "library_loader.h"
#include "server.h"
#include "test_http.h"

// Last: Xlib's macros (Status, None, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace clitest;

namespace {

// A HOME with a bin folder that is the launcher's whole PATH; the stub
// xdg-open there appends each address it gets to a file.
struct Desktop {
  TempHome home;
  fs::path bin = home.dir / "bin";
  fs::path opened = home.dir / "opened";

  explicit Desktop(bool withBrowser = true) {
    fs::create_directories(bin);
    if (!withBrowser) return;
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    chmod((bin / "xdg-open").c_str(), 0755);
  }

  std::vector<std::string> openedUrls() const {
    std::vector<std::string> urls;
    std::istringstream lines(readFile(opened));
    for (std::string line; std::getline(lines, line);) urls.push_back(line);
    return urls;
  }
};

// The launcher (no command word) as a child, with the desktop's PATH and the
// given X display, or none.
class Launcher : public Child {
 public:
  Launcher(const Desktop& desktop, int port, std::optional<int> display, std::vector<std::string> extra = {},
           const std::string& program = CHRONODE_APP)
      : Child(arguments(port, extra), desktop.home.dir, program, environment(desktop, display)) {}

 private:
  static std::vector<std::string> arguments(int port, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-v", "-p", std::to_string(port)};  // -v: failures show the whole log
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static std::vector<std::string> environment(const Desktop& desktop, std::optional<int> display) {
    return {"PATH=" + desktop.bin.string(), display ? "DISPLAY=:" + std::to_string(*display) : "DISPLAY"};
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string address(int port) { return "http://localhost:" + std::to_string(port); }

// --- Without a window -----------------------------------------------------------

TEST(LauncherWithoutWindow, PortInUseOnlyOpensTheBrowserOnIt) {
  // No DISPLAY: the early path must not need one. A missing browser is a
  // warning naming the address, not a failure.
  for (bool withBrowser : {true, false}) {
    SCOPED_TRACE(withBrowser ? "with a browser" : "without a browser");
    Desktop desktop(withBrowser);
    SilentListener holder(INADDR_LOOPBACK);  // some program holding the port
    int port = holder.port();
    Launcher launcher(desktop, port, std::nullopt);
    EXPECT_EQ(launcher.wait(10), 0) << launcher.err();
    EXPECT_FALSE(contains(launcher.out(), "Running main loop"));
    if (withBrowser) {
      EXPECT_TRUE(eventually([&] { return !desktop.openedUrls().empty(); }));
      EXPECT_EQ(desktop.openedUrls(), std::vector<std::string>{address(port)});
    } else {
      EXPECT_TRUE(contains(launcher.err(), "WARNING:cn-gui:")) << launcher.err();
      EXPECT_TRUE(contains(launcher.err(), address(port))) << launcher.err();
    }
  }
}

TEST(LauncherWithoutWindow, NoDisplayIsAnErrorAndStartsNoServer) {
  Desktop desktop;
  int port = freePort();
  Launcher launcher(desktop, port, std::nullopt);
  EXPECT_EQ(launcher.wait(10), 1);
  EXPECT_TRUE(contains(launcher.err(), "ERROR:cn-gui:")) << launcher.err();
  EXPECT_TRUE(contains(launcher.err(), "display")) << launcher.err();
  EXPECT_FALSE(chronode::portIsOpen(port));
  EXPECT_TRUE(desktop.openedUrls().empty());
}

// --- The window on a virtual X server ---------------------------------------------

std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Drives one X display: finds the launcher's window by its title, reads its
// pixels and sends it clicks and the window manager's close request.
class XDesk {
 public:
  explicit XDesk(int number) : display_(XOpenDisplay((":" + std::to_string(number)).c_str())) {}
  ~XDesk() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Window> findWindow(const std::string& title) { return search(DefaultRootWindow(display_), title); }

  struct Box {
    int left, top, right, bottom;
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
  };

  // Boxes around the areas filled with exactly this colour (rows of at least
  // minRun such pixels: anti-aliased text does not count), left to right.
  std::vector<Box> solidAreas(Window window, unsigned long rgb, int minRun = 20) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window, &a);
    XImage* image = XGetImage(display_, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    std::vector<Box> areas;
    if (!image) return areas;
    std::vector<int> top(a.width, -1), bottom(a.width, -1);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width;) {
        int end = x;
        while (end < a.width && (XGetPixel(image, end, y) & 0xffffff) == rgb) ++end;
        if (end - x >= minRun)
          for (int c = x; c < end; ++c) {
            if (top[c] < 0) top[c] = y;
            bottom[c] = y;
          }
        x = std::max(end, x + 1);
      }
    }
    XDestroyImage(image);
    for (int x = 0; x < a.width; ++x) {
      if (top[x] < 0) continue;
      if (!areas.empty() && areas.back().right == x - 1) {
        Box& b = areas.back();
        b.right = x;
        b.top = std::min(b.top, top[x]);
        b.bottom = std::max(b.bottom, bottom[x]);
      } else {
        areas.push_back({x, top[x], x, bottom[x]});
      }
    }
    return areas;
  }

  unsigned long pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long value = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return value;
  }

  void click(Window window, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e{};
      e.xbutton.type = type;
      e.xbutton.display = display_;
      e.xbutton.window = window;
      e.xbutton.root = DefaultRootWindow(display_);
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = Button1;
      e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
      e.xbutton.same_screen = True;
      XSendEvent(display_, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(display_);
  }

  void requestClose(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  std::optional<Window> search(Window parent, const std::string& title) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
      if (!found) found = search(children[i], title);
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

constexpr unsigned long kWhite = 0xffffff, kButtonGrey = 0xcacaca, kLinkBlue = 0x0000ff;

// One virtual X server for the suite, on a display number it picks itself.
class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto xvfb = findProgram("Xvfb");
    if (!xvfb) return;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    std::string fd = std::to_string(pipeFds[1]);
    xvfbPid_ = fork();
    if (xvfbPid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(pipeFds[0]);
      execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display_ = std::stoi(number);
  }

  static void TearDownTestSuite() {
    if (xvfbPid_ > 0) {
      kill(xvfbPid_, SIGTERM);
      waitpid(xvfbPid_, nullptr, 0);
      xvfbPid_ = -1;
    }
    display_ = -1;
  }

  void SetUp() override {
    if (!findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_GE(display_, 0) << "Xvfb did not start";
  }

  // A launcher on a free port of its own desktop, and a connection to the
  // virtual X server to look at its window with.
  struct Session {
    explicit Session(int display) : launcher(desktop, port, display), desk(display) {}
    Desktop desktop;
    int port = freePort();
    Launcher launcher;
    XDesk desk;
  };

  // Waits until the launcher's server answers and its window is drawn; 0
  // (after a failed expectation) when it does not.
  Window started(Session& session) {
    EXPECT_TRUE(session.desk.ok());
    if (!session.desk.ok()) return 0;
    EXPECT_TRUE(eventually([&] { return chronode::isRunning(session.port); }, 15)) << session.launcher.err();
    std::optional<Window> window;
    EXPECT_TRUE(eventually(
        [&] {
          window = session.desk.findWindow("Chronode Web Application");
          return window && session.desk.solidAreas(*window, kButtonGrey).size() == 2;
        },
        15))
        << session.launcher.err();
    return window.value_or(0);
  }

  static inline pid_t xvfbPid_ = -1;
  static inline int display_ = -1;
};

TEST_F(LauncherWindow, ServesWithTheRealLibraryAndEndsOnInterrupt) {
  // --mock and --demo-mode belong to the server command, not to the launcher.
  Desktop desktop;
  int port = freePort();
  Launcher launcher(desktop, port, display_, {"--mock", "--demo-mode"});
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); }, 15)) << launcher.err();
  EXPECT_TRUE(eventually([&] { return !desktop.openedUrls().empty(); }));
  EXPECT_EQ(desktop.openedUrls(), std::vector<std::string>{address(port)});

  testhttp::Client client("127.0.0.1", port);
  auto reply =
      client.Post("/rpc/", R"({"method": "getVersion", "params": {"args": [], "kwargs": {}}})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, chronode::Value(chronode::nativeLibrary().getVersion()).dump());

  EXPECT_TRUE(eventually([&] { return contains(launcher.out(), "Running main loop"); }));
  launcher.signal(SIGINT);
  EXPECT_EQ(launcher.wait(), 0) << launcher.err();
  EXPECT_TRUE(contains(launcher.out(), "Keyboard interrupt (signal 2) caught")) << launcher.out();
  EXPECT_FALSE(chronode::portIsOpen(port));
}

TEST_F(LauncherWindow, LinkAndButtonsOpenTheClientAndCloseTheServer) {
  Session session(display_);
  const Desktop& desktop = session.desktop;
  const int port = session.port;
  Launcher& launcher = session.launcher;
  XDesk& desk = session.desk;
  Window window = started(session);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(desk.pixel(window, 1, 1), kWhite);

  auto buttons = desk.solidAreas(window, kButtonGrey);  // "Open client", "Close Server"
  auto link = desk.solidAreas(window, kLinkBlue);       // the underline
  ASSERT_EQ(buttons.size(), 2u);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_LT(link[0].bottom, buttons[0].top) << "the address row is above the buttons";

  ASSERT_TRUE(eventually([&] { return desktop.openedUrls().size() == 1; }));
  desk.click(window, link[0].centreX(), link[0].top - 3);
  ASSERT_TRUE(eventually([&] { return desktop.openedUrls().size() == 2; }));
  desk.click(window, buttons[0].centreX(), buttons[0].centreY());
  ASSERT_TRUE(eventually([&] { return desktop.openedUrls().size() == 3; }));
  EXPECT_EQ(desktop.openedUrls(), std::vector<std::string>(3, address(port)));
  EXPECT_TRUE(chronode::isRunning(port));

  desk.click(window, buttons[1].centreX(), buttons[1].centreY());
  EXPECT_EQ(launcher.wait(10), 0) << launcher.err();
  EXPECT_FALSE(chronode::portIsOpen(port));
}

TEST_F(LauncherWindow, ClosingTheWindowStopsTheServer) {
  Session session(display_);
  Window window = started(session);
  ASSERT_NE(window, 0u);
  session.desk.requestClose(window);
  EXPECT_EQ(session.launcher.wait(10), 0) << session.launcher.err();
  EXPECT_FALSE(chronode::portIsOpen(session.port));
}

TEST_F(LauncherWindow, MissingLibraryShowsTheDialogAndStartsNoServer) {
  // The program alone in a folder: libChronode.so is not beside it.
  Desktop desktop;
  fs::path lonely = desktop.home.dir / "lonely";
  fs::create_directories(lonely);
  std::error_code linked;
  fs::create_hard_link(CHRONODE_APP, lonely / "ChronodeApp", linked);
  if (linked) fs::copy_file(CHRONODE_APP, lonely / "ChronodeApp");
  int port = freePort();
  Launcher launcher(desktop, port, display_, {}, (lonely / "ChronodeApp").string());
  XDesk desk(display_);
  ASSERT_TRUE(desk.ok());
  std::optional<Window> dialog;
  ASSERT_TRUE(eventually([&] { return (dialog = desk.findWindow("Error on importing Chronode")).has_value(); }))
      << launcher.err();
  EXPECT_TRUE(contains(launcher.err(), "The module Chronode was not found.")) << launcher.err();
  EXPECT_TRUE(contains(launcher.err(), "support@chronode.example")) << launcher.err();
  EXPECT_FALSE(chronode::portIsOpen(port));
  EXPECT_TRUE(desktop.openedUrls().empty());
  desk.requestClose(*dialog);
  EXPECT_EQ(launcher.wait(10), 1) << launcher.err();
}

}  // namespace
