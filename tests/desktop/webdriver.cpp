/*
 * Starts the processes a window test needs, a virtual X display and the program with its WebDriver
 * driver, and talks to the driver in JSON over HTTP. The display's name goes into
 * desktop_environment, and AutomatedApp gives that environment to both processes, adding the
 * inspector's address for the program alone. The driver reaches the program through the inspector
 * port, and the client reaches the driver through a second port. start_session must succeed before
 * session_call or run, which put the session id it stored into their paths. A display that did not
 * start has an empty name and a call that failed gives null JSON, so tests can poll or check for
 * either.
 */
#include "webdriver.h"

#include "platform/gobject_ptr.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kalvo::desktop_test {
namespace {

using nlohmann::json;

// With the deleter below, this frees curl's objects on each way out of a call, the early return
// after a failed transfer included.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// On each failure name_ stays empty, which is how callers learn that there is no display.
VirtualDisplay::VirtualDisplay(const std::filesystem::path& log, Lifetime lifetime) {
  if (std::string_view(XVFB_EXECUTABLE).empty())
    return; // not installed
  // Xvfb writes the display number to the pipe once it accepts clients.
  int fds[2];
  // Close-on-exec keeps both ends out of other child processes. The write end reaches Xvfb only
  // because it is passed to ChildProcess as the descriptor to keep open.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;
  std::vector<std::string> argv{XVFB_EXECUTABLE, "-displayfd", std::to_string(fds[1]),
                                "-screen",       "0",          "1920x1080x24",
                                "-nolisten",     "tcp"};
  // With -terminate the server exits by itself when its last client disconnects, so it is also
  // released below; otherwise the destructor would end it while clients may still use it.
  if (lifetime == Lifetime::until_last_client)
    argv.push_back("-terminate");
  server_ = std::make_unique<ChildProcess>(argv, environment_with({}), log, fds[1]);
  if (lifetime == Lifetime::until_last_client)
    server_->release();
  // Our copy of the write end must be closed before reading: while it is open, a server that dies
  // without writing would never give an end of file, and the read would block for ever.
  close(fds[1]);
  std::string number;
  char c = 0;
  // Reads up to the newline, so "99\n" becomes the name ":99". End of file without a digit leaves
  // the name empty.
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  if (!number.empty())
    name_ = ":" + number;
}

// Gives the program folders of its own under `root`, so that its settings, data and caches neither
// come from nor reach the user's. Variables with an empty value are removed; without
// WAYLAND_DISPLAY, GTK has only the X display to use.
std::map<std::string, std::string> desktop_environment(const std::filesystem::path& root,
                                                       const std::string& display) {
  for (const char* sub : {"home", "config", "data", "cache", "state", "localappdata", "runtime"})
    std::filesystem::create_directories(root / sub);
  // The XDG rules require a runtime folder that only its owner can enter.
  chmod((root / "runtime").c_str(), 0700);
  auto at = [&root](const char* sub) { return (root / sub).string(); };
  return environment_with({
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", ""},
      {"HOME", at("home")},
      {"XDG_CONFIG_HOME", at("config")},
      {"XDG_DATA_HOME", at("data")},
      {"XDG_CACHE_HOME", at("cache")},
      {"XDG_STATE_HOME", at("state")},
      {"XDG_RUNTIME_DIR", at("runtime")},
      {"LOCALAPPDATA", at("localappdata")},
      // No session bus: an address that leads nowhere keeps GLib from starting one for the
      // display (and the accessibility bus with it), which would outlive the test.
      {"NO_AT_BRIDGE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + at("runtime") + "/no-session-bus"},
      {"WEBKIT_INSPECTOR_SERVER", ""},
      {"MESA_SHADER_CACHE_DISABLE", "true"},
  });
}

namespace {

// Takes the environment by value, so the caller's map, which the driver gets too, stays without
// the inspector's address.
std::map<std::string, std::string> with_inspector(std::map<std::string, std::string> env,
                                                  int port) {
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(port);
  return env;
}

} // namespace

// The ports and log paths must be set before app_ and driver_, whose arguments read them; members
// are initialised in the order the class declares them, not in the order of this list. `prefix`
// lets several instances keep their logs in one folder.
AutomatedApp::AutomatedApp(const std::string& program, const std::string& webdriver,
                           const std::map<std::string, std::string>& env,
                           const std::filesystem::path& log_dir, const std::string& prefix)
    : inspector_port_(free_port()), driver_port_(free_port()),
      app_log_(log_dir / (prefix + "kalvo.log")), driver_log_(log_dir / (prefix + "driver.log")),
      app_({program, "--automation"}, with_inspector(env, inspector_port_), app_log_),
      driver_({webdriver, "--port=" + std::to_string(driver_port_),
               "--target=127.0.0.1:" + std::to_string(inspector_port_)},
              env, driver_log_),
      web_(driver_port_) {}

// Reads both files anew at each call, so a failure message shows the output up to that moment.
std::string AutomatedApp::logs() const {
  return "kalvo: " + read_file(app_log_) + "\ndriver: " + read_file(driver_log_);
}

// Replaces the default configuration's accounts with a single one and keeps its other settings.
// IMAP and SMTP share one server entry, and so the same port. Returns the data folder, not the
// path of the file.
std::filesystem::path write_one_account_config(const std::filesystem::path& root,
                                               const std::string& default_config, int port) {
  auto config = json::parse(read_file(default_config));
  const json server = {
      {"host", "127.0.0.1"}, {"port", port}, {"security", "sslTls"}, {"username", "ana"}};
  config["accounts"] = json::array({{{"id", "ana"},
                                     {"displayName", "Ana"},
                                     {"email", "ana@example.com"},
                                     {"provider", "manual"},
                                     {"enabled", true},
                                     {"imap", server},
                                     {"smtp", server},
                                     {"auth", {{"method", "password"}, {"username", "ana"}}},
                                     {"syncIntervalSeconds", 900},
                                     {"folders", json::array()}}});
  const auto data_dir = root / "localappdata" / "Kalvo";
  std::filesystem::create_directories(data_dir);
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller starts the program.
  std::ofstream(data_dir / "config.json") << config.dump(2);
  return data_dir;
}

// Empty only when the transfer itself fails. An HTTP error status still counts as an answer, and a
// body that is not JSON gives a discarded value, so callers check is_object before they look
// inside.
std::optional<json> WebDriverClient::call(const std::string& method, const std::string& path,
                                          const std::optional<json>& body) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  const std::string url = base_ + path;
  const std::string payload = body ? body->dump() : std::string();
  std::string answer;
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(kWaitLimit.count()));
  // Keeps a proxy set in the environment from taking requests meant for the local driver.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  if (body) {
    // curl does not copy this text: `payload` has to live until the transfer is over.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  // The plus sign turns the lambda into a plain function pointer, which curl's variadic call
  // needs. Returning less than the full size would make curl abort the transfer.
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  if (curl_easy_perform(curl.get()) != CURLE_OK)
    return std::nullopt;
  return json::parse(answer, nullptr, false);
}

// Answers false while the driver is not listening yet or refuses, so it can be polled until a
// session exists.
bool WebDriverClient::start_session() {
  auto answer = call("POST", "/session", json{{"capabilities", json::object()}});
  if (!answer || !answer->is_object() || !answer->contains("value") ||
      !(*answer)["value"].contains("sessionId"))
    return false;
  session_ = (*answer)["value"]["sessionId"].get<std::string>();
  return true;
}

// A transfer that failed or an answer without "value" gives null. An error the driver reports
// comes back as an ordinary object, so callers have to check for the members they expect.
json WebDriverClient::session_call(const std::string& method, const std::string& path,
                                   const std::optional<json>& body) {
  auto answer = call(method, "/session/" + session_ + path, body);
  return answer && answer->is_object() && answer->contains("value") ? (*answer)["value"] : json();
}

// A synchronous script answers with its return value. An asynchronous one must call the function
// it gets as its last argument, or the driver waits until its script time limit.
json WebDriverClient::run(const std::string& script, bool async) {
  return session_call("POST", async ? "/execute/async" : "/execute/sync",
                      json{{"script", script}, {"args", json::array()}});
}

std::optional<PictureStats> screenshot_stats(const std::string& base64_png) {
  gsize size = 0;
  std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(base64_png.c_str(), &size),
                                                 &g_free);
  platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.get(), size, nullptr);
  // Closing tells whether the picture was complete, so truncated data gives no statistics.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The loader owns the pixbuf, so it is not released here and the loader must live until the
  // pixels have been read.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf)
    return std::nullopt;
  PictureStats stats;
  stats.width = gdk_pixbuf_get_width(pixbuf);
  stats.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto rgb = [&](int x, int y) {
    // Rows may be padded, so the step from one to the next is the stride, not width times
    // channels. Alpha is left out: red 255, green 128, blue 0 gives 0xFF8000.
    const guchar* p = pixels + y * stride + x * channels;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  const int corner = rgb(0, 0);
  long unlike = 0;
  for (int y = 0; y < stats.height; ++y) {
    for (int x = 0; x < stats.width; ++x) {
      const int colour = rgb(x, y);
      unlike += colour != corner;
      ++stats.pixels_by_colour[colour];
    }
  }
  // For 1920 by 1080, 2073600 pixels, 207360 that differ from the top left one give 0.1.
  stats.share_unlike_corner = static_cast<double>(unlike) / (stats.width * stats.height);
  stats.colours = stats.pixels_by_colour.size();
  return stats;
}

} // namespace kalvo::desktop_test
