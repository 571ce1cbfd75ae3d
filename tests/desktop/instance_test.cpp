// One Kalvo per person and data folder, seen from outside: the real executable started twice on
// an Xvfb display of the test's own. On one session bus the second start hands over to the first,
// whose window comes to the front; without a bus the lock of the data folder refuses the second
// process, and a killed first one does not keep the next start out.

#include "webdriver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;

// A session bus of the test's own that starts no service.
class PrivateBus {
public:
  explicit PrivateBus(const std::filesystem::path& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{DBUS_DAEMON_EXECUTABLE, "--config-file=" PRIVATE_BUS_CONFIG,
                                 "--nofork", "--print-address=" + std::to_string(fds[1])},
        environment_with({}), log, fds[1]);
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      address_ += c;
    close(fds[0]);
  }
  // Empty when the daemon did not come up; the log says why.
  const std::string& address() const { return address_; }

private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// What the test sees of the display: the programs' windows and where the keyboard goes.
class XView {
public:
  explicit XView(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // A window may go away between two questions about it; that is no reason to end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XView() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  struct Toplevel {
    Window id = 0;
    std::string res_name;
    std::string res_class;
  };
  // The windows on the screen of the process `pid`.
  std::vector<Toplevel> shown_windows_of(int pid) {
    std::vector<Toplevel> found;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count))
      return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable || window_pid(children[i]) != pid)
        continue;
      Toplevel window{.id = children[i], .res_name = {}, .res_class = {}};
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint)) {
        window.res_name = hint.res_name ? hint.res_name : "";
        window.res_class = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      found.push_back(window);
    }
    XFree(children);
    return found;
  }
  Window focus() {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
  }
  void take_focus_away() {
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    XSync(display_, False);
  }

private:
  std::optional<long> window_pid(Window window) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
      pid = *reinterpret_cast<long*>(data);
    if (data)
      XFree(data);
    return pid;
  }

  Display* display_;
};

class DesktopInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    view_ = std::make_unique<XView>(display_.name());
    ASSERT_TRUE(view_->open());
  }

  // The one window of `kalvo` once it is on the screen, with its storage prepared.
  std::optional<XView::Toplevel> started_window(ChildProcess& kalvo) {
    std::vector<XView::Toplevel> windows;
    const bool shown = eventually(kWaitLimit, [&] {
      windows = view_->shown_windows_of(kalvo.pid());
      return !kalvo.running() || (windows.size() == 1 && std::filesystem::exists(config_file()));
    });
    if (!shown || !kalvo.running())
      return std::nullopt;
    return windows.front();
  }
  std::filesystem::path data_folder() const { return root_.path() / "localappdata" / "Kalvo"; }
  std::filesystem::path config_file() const { return data_folder() / "config.json"; }
  std::string log(const char* name) const { return read_file(root_.path() / name); }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
  std::unique_ptr<XView> view_;
};

TEST_F(DesktopInstanceTest, ASecondStartInTheSessionBringsTheFirstWindowForwardAndEnds) {
  ASSERT_STRNE(DBUS_DAEMON_EXECUTABLE, "") << "dbus-daemon is missing: run ./scripts/setup";
  PrivateBus bus(root_.path() / "bus.log");
  ASSERT_FALSE(bus.address().empty()) << log("bus.log");
  auto env = desktop_environment(root_.path(), display_.name());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();

  ChildProcess first({KALVO_EXECUTABLE}, env, root_.path() / "first.log");
  auto window = started_window(first);
  ASSERT_TRUE(window) << log("first.log");
  // The class a desktop entry's StartupWMClass names, and the id of the entry itself.
  EXPECT_EQ(window->res_name, KALVO_APP_IDENTIFIER);
  EXPECT_EQ(window->res_class, KALVO_APP_IDENTIFIER);
  // Once the window has had the keyboard from its own start, someone else takes it.
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return view_->focus() == window->id; }));
  view_->take_focus_away();
  ASSERT_NE(view_->focus(), window->id);

  ChildProcess second({KALVO_EXECUTABLE}, env, root_.path() / "second.log");
  auto status = second.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << "the second start still runs\n" << log("second.log");
  EXPECT_EQ(*status, 0) << log("second.log");
  EXPECT_EQ(log("second.log"),
            "O Kalvo já está aberto: a janela dele foi trazida para a frente.\n");
  EXPECT_TRUE(eventually(kWaitLimit, [&] { return view_->focus() == window->id; }))
      << "the first window did not come forward\n"
      << log("first.log");
  EXPECT_TRUE(first.running()) << log("first.log");
  EXPECT_EQ(view_->shown_windows_of(first.pid()).size(), 1u);
}

TEST_F(DesktopInstanceTest, WithoutABusTheDataFolderTakesOneProcessUntilItEndsHoweverItEnds) {
  const auto env = desktop_environment(root_.path(), display_.name());
  ChildProcess first({KALVO_EXECUTABLE}, env, root_.path() / "first.log");
  ASSERT_TRUE(started_window(first)) << log("first.log");

  ChildProcess second({KALVO_EXECUTABLE}, env, root_.path() / "second.log");
  auto status = second.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << "a second process runs on the data folder\n" << log("second.log");
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(log("second.log"), "erro ao executar o Kalvo: outro Kalvo já está aberto com a pasta "
                               "de dados " +
                                   data_folder().string() +
                                   "; feche-o antes de abrir o Kalvo de novo\n");
  EXPECT_TRUE(first.running()) << log("first.log");

  // A process that cannot clean up after itself leaves the folder free all the same.
  ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
  ASSERT_TRUE(first.wait_exit(kWaitLimit));
  ChildProcess third({KALVO_EXECUTABLE}, env, root_.path() / "third.log");
  EXPECT_TRUE(started_window(third)) << log("third.log");
}

} // namespace
} // namespace kalvo::desktop_test
