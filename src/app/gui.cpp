// The launcher window: runs the web server on a thread of its own, opens the
// browser on it, shows the address and the library's version, and offers
// "Open client" and "Close Server".
#include "gui.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "config.h"
#include "display.h"
#include "library_check.h"
#include "library_loader.h"
#include "log.h"
#include "port_probe.h"
#include "server_thread.h"
#include "spawn_program.h"

namespace chronode {
namespace {

const cnlog::Logger& guiLogger() {
  static const cnlog::Logger logger("cn-gui");
  return logger;
}

// --- Interrupts -----------------------------------------------------------------
// SIGINT is blocked in every thread of the launcher (the server's threads
// inherit the mask) and read on the main thread from a signalfd that the
// window loop watches. No handler runs, so the server's own Ctrl-C handling,
// installed when it starts on its thread, never takes the signal away.

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

void blockInterrupts() {
  sigset_t set = interruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockInterrupts() {
  sigset_t set = interruptSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// --- Widgets --------------------------------------------------------------------

const Fl_Font kFont = FL_HELVETICA_BOLD;
const Fl_Fontsize kFontSize = 10;
const int kPadY = 12;           // above and below every row
const int kLabelPadX = 100;     // left and right of the three labels
const int kButtonPadX = 2;      // left and right of each button
const int kButtonChars = 10;    // button width in characters
const int kMenuBarHeight = 20;  // the (empty) menu bar
const Fl_Color kWhite = fl_rgb_color(255, 255, 255);
const Fl_Color kButtonGrey = fl_rgb_color(202, 202, 202);
const Fl_Color kLinkBlue = fl_rgb_color(0, 0, 255);

void styleLabel(Fl_Widget* w, Fl_Color text) {
  w->box(FL_FLAT_BOX);
  w->color(kWhite);
  w->labelfont(kFont);
  w->labelsize(kFontSize);
  w->labelcolor(text);
}

// A blue underlined address with a hand pointer; a left click runs its callback.
class LinkLabel : public Fl_Box {
 public:
  LinkLabel(int x, int y, int w, int h, const char* text) : Fl_Box(x, y, w, h, text) {}

 protected:
  void draw() override {
    draw_box();
    const char* text = label();
    if (!text) return;
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    int width = static_cast<int>(fl_width(text));
    int left = x() + (w() - width) / 2;
    int baseline = y() + (h() + fl_height()) / 2 - fl_descent();
    fl_draw(text, left, baseline);
    fl_line(left, baseline + 1, left + width - 1, baseline + 1);
  }

  int handle(int event) override {
    switch (event) {
      case FL_ENTER:
        if (window()) window()->cursor(FL_CURSOR_HAND);
        return 1;
      case FL_LEAVE:
        if (window()) window()->cursor(FL_CURSOR_DEFAULT);
        return 1;
      case FL_PUSH:
        if (Fl::event_button() == FL_LEFT_MOUSE) do_callback();
        return 1;
      default: return Fl_Box::handle(event);
    }
  }
};

// --- The launcher window ----------------------------------------------------------

class ChronodeAppStartPoint : public Fl_Double_Window {
 public:
  explicit ChronodeAppStartPoint(std::string port)
      : Fl_Double_Window(1, 1, "Chronode Web Application"),
        port_(std::move(port)),
        address_(getServerPath()),
        versionText_("Server version: " + getServerVersion() + " ") {
    color(kWhite);
    begin();
    menuBar_ = new Fl_Menu_Bar(0, 0, 1, kMenuBarHeight);
    menuBar_->box(FL_FLAT_BOX);
    menuBar_->color(kWhite);
    status_ = new Fl_Box(0, 0, 1, 1, "The server is running on");
    styleLabel(status_, FL_BLACK);
    path_ = new LinkLabel(0, 0, 1, 1, address_.c_str());
    styleLabel(path_, kLinkBlue);
    path_->callback(onOpenClient, this);
    openButton_ = new Fl_Button(0, 0, 1, 1, "Open client");
    closeButton_ = new Fl_Button(0, 0, 1, 1, "Close Server");
    for (Fl_Button* b : {openButton_, closeButton_}) {
      b->color(kButtonGrey);
      b->selection_color(kButtonGrey);
      b->labelcolor(FL_BLACK);
      b->labelfont(kFont);
      b->labelsize(kFontSize);
      b->clear_visible_focus();
    }
    openButton_->callback(onOpenClient, this);
    closeButton_->callback(onCloseServer, this);
    version_ = new Fl_Box(0, 0, 1, 1, versionText_.c_str());
    styleLabel(version_, FL_BLACK);
    end();
    layOut();
    callback(onWindowClose, this);
    serverThread_.emplace(port_);
  }

  std::string getServerPath() const {
    guiLogger().debug("Retrieving server path");
    return "http://localhost:" + port_;
  }

  void openClient() {
    std::string path = getServerPath();
    guiLogger().debug("Opening server on " + path);
    openBrowser(path);
  }

  [[noreturn]] void closeServer() {
    serverThread_->join(1.0);
    endProcess(0);
  }

  void startServer() {
    installInterruptHandler();
    guiLogger().info("Starting server on port " + port_);
    serverThread_->start();
    openClient();
  }

  static std::string getServerVersion() {
    try {
      return nativeLibrary().getVersion();
    } catch (const std::exception& e) {
      guiLogger().debug(std::string("No library version: ") + e.what());
      return "";
    }
  }

  void mainloop() {
    std::cout << "Running main loop" << std::endl;
    Fl::run();
  }

  // Shown centred on the screen.
  void showCentred() {
    position(std::max(0, (Fl::w() - w()) / 2), std::max(0, (Fl::h() - h()) / 2));
    show();
  }

  ServerThread& serverThread() { return *serverThread_; }

 private:
  // One column of rows, each with kPadY above and below, laid out by hand.
  void layOut() {
    fl_font(kFont, kFontSize);
    const int labelHeight = fl_height() + 4;
    const int buttonHeight = fl_height() + 12;
    const int buttonWidth = kButtonChars * static_cast<int>(fl_width('0') + 0.5) + 12;
    auto labelWidth = [](const char* text) { return static_cast<int>(fl_width(text) + 0.5) + 4; };
    const int buttonsWidth = 2 * (buttonWidth + 2 * kButtonPadX);
    const int width =
        std::max({labelWidth(status_->label()) + 2 * kLabelPadX, labelWidth(path_->label()) + 2 * kLabelPadX,
                  labelWidth(versionText_.c_str()) + 2 * kLabelPadX, buttonsWidth});
    int y = kMenuBarHeight;
    auto row = [&](Fl_Widget* label) {
      int lw = labelWidth(label->label());
      label->resize((width - lw) / 2, y + kPadY, lw, labelHeight);
      y += labelHeight + 2 * kPadY;
    };
    menuBar_->resize(0, 0, width, kMenuBarHeight);
    row(status_);
    row(path_);
    const int left = (width - buttonsWidth) / 2;
    openButton_->resize(left + kButtonPadX, y + kPadY, buttonWidth, buttonHeight);
    closeButton_->resize(left + buttonsWidth / 2 + kButtonPadX, y + kPadY, buttonWidth, buttonHeight);
    y += buttonHeight + 2 * kPadY;
    row(version_);
    resizable(nullptr);  // fixed size: the children keep their places
    size(width, y);
    size_range(width, y, width, y);
  }

  static void onOpenClient(Fl_Widget*, void* self) { static_cast<ChronodeAppStartPoint*>(self)->openClient(); }
  static void onCloseServer(Fl_Widget*, void* self) { static_cast<ChronodeAppStartPoint*>(self)->closeServer(); }

  // Closing the window ends the loop; Escape does not close it.
  static void onWindowClose(Fl_Widget* w, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    w->hide();
  }

  void installInterruptHandler() {
    sigset_t set = interruptSet();
    interruptFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (interruptFd_ < 0) {
      guiLogger().warning(std::string("Ctrl-C will end the launcher without stopping its server: ") +
                          std::strerror(errno));
      unblockInterrupts();
      return;
    }
    Fl::add_fd(interruptFd_, FL_READ, onInterruptReady, this);
  }

  static void onInterruptReady(int fd, void* self) {
    signalfd_siginfo info{};
    if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    static_cast<ChronodeAppStartPoint*>(self)->onInterrupt(static_cast<int>(info.ssi_signo));
  }

  void onInterrupt(int signal) {
    std::cout << "Keyboard interrupt (signal " << signal << ") caught: cleaning up" << std::endl;
    Fl::remove_fd(interruptFd_);
    hide();
    Fl::check();
  }

  std::string port_;
  std::string address_;
  std::string versionText_;
  Fl_Menu_Bar* menuBar_ = nullptr;
  Fl_Box* status_ = nullptr;
  LinkLabel* path_ = nullptr;
  Fl_Button* openButton_ = nullptr;
  Fl_Button* closeButton_ = nullptr;
  Fl_Box* version_ = nullptr;
  std::optional<ServerThread> serverThread_;
  int interruptFd_ = -1;
};

// Opens the browser on a server already listening there and ends.
[[noreturn]] void openBrowserCurrentPort(const std::string& port) {
  std::string path = "http://localhost:" + port;
  openBrowser(path);
  guiLogger().debug("Opening browser for the current opened server on " + path);
  endProcess(0);
}

}  // namespace

bool isPortInUse(const std::string& port) {
  return portAcceptsConnections("localhost", portNumber(port), ProbeFamily::Any);
}

bool openBrowser(const std::string& url) {
  // No shell: the address is one argument of xdg-open, whatever it holds.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // In a session of its own: the terminal's Ctrl-C is not the browser's.
  const int rc = spawnProgram(pid, argv, actions, {.searchPath = true, .newSession = true});
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    guiLogger().warning("Could not open a browser (" + program + ": " + std::strerror(rc) + "); open " + url +
                        " in your browser");
    return false;
  }
  // Reaped in the background: the window loop never waits for the browser.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void runLauncher(const std::string& port) {
  const cnlog::Logger& logger = guiLogger();
  try {
    portNumber(port);
    config::get();
  } catch (const std::exception& e) {
    logger.error(e.what());
    endProcess(1);
  }
  if (isPortInUse(port)) openBrowserCurrentPort(port);

  // Without a desktop there is no window to run the server in; nothing has
  // been started yet.
  if (!openDisplay()) {
    logger.error(
        "The launcher window cannot be opened: no display (DISPLAY is unset or cannot be reached). "
        "Start the server with 'ChronodeApp -p " +
        port + " server' instead");
    endProcess(1);
  }
  // Before any thread of the window's part starts (the library's, the
  // server's): they all inherit the blocked interrupt.
  blockInterrupts();
  auto* window = new ChronodeAppStartPoint(port);
  checkForChronodeLib();
  window->showCentred();
  window->startServer();
  window->mainloop();
  // A second Ctrl-C while the server stops ends the process the usual way.
  unblockInterrupts();
  window->serverThread().join();
  endProcess(0);
}

}  // namespace chronode
