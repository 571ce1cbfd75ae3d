/*
 * Runs a Python SMTP server as a child process and reads back what it recorded. The constructor
 * starts it, waits for its first output line and takes four ports from that line. After that the
 * two sides meet only in files under the temporary folder: tab-separated records in out/events.log
 * and one .eml file per message. The queries read the log afresh on every call, so they show what
 * is written by then, and they answer empty or zero while it does not exist.
 */
#include "tests/support/aiosmtpd.h"

#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait.h"

namespace kalvo::test_support {
namespace {

// Empty fields in the middle are kept, but a separator at the end adds none: "a,,b" gives three
// fields and "a," gives one. The field counts checked below depend on this.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator))
    fields.push_back(field);
  return fields;
}

// The name must match from the start of a word. In "starttls=4001 nostarttls=4004", "starttls"
// gives 4001 and is not found inside the second word.
int port_of(const std::string& line, const std::string& name) {
  const std::string key = name + "=";
  for (const std::string& word : split(line, ' '))
    if (word.rfind(key, 0) == 0)
      return std::stoi(word.substr(key.size()));
  throw std::runtime_error("aiosmtpd named no port for " + name + ": " + line);
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "TWE=" has the values 19,
// 22 and 4: after two, 12 bits yield 77 (M) and leave 4; the third makes 10, yields 97 (a) and
// leaves 2, which are dropped. Padding or any other foreign character ends the decoding.
std::string base64_decoded(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos)
      break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

} // namespace

Aiosmtpd::Aiosmtpd(std::string password) : password_(std::move(password)) {
  const TestCa& ca = test_ca();
  const auto out = root_.path() / "out";
  std::filesystem::create_directories(out);
  const auto stdout_log = root_.path() / "server.log";
  // Python buffers output that goes to a file, so without PYTHONUNBUFFERED the line with the ports
  // could stay unseen until the wait runs out.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", KALVO_AIOSMTPD_SERVER, "--cert",
                               ca.localhost.certificate.string(), "--key",
                               ca.localhost.key.string(), "--out", out.string(), "--user", kUser,
                               "--password", password_, "--token", kToken},
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"PYTHONUNBUFFERED", "1"}},
      stdout_log);
  std::string first_line;
  const bool started = eventually(kWaitLimit, [&] {
    if (!std::filesystem::exists(stdout_log))
      return false;
    const std::string text = read_file(stdout_log);
    const std::size_t end = text.find('\n');
    // An unfinished line is not used, since a port could be cut short. A process that has exited
    // ends the wait early with first_line still empty, which is why the check below tests both.
    if (end == std::string::npos || text.rfind("starttls=", 0) != 0)
      return !process_->running();
    first_line = text.substr(0, end);
    return true;
  });
  if (!started || first_line.empty())
    throw std::runtime_error("aiosmtpd did not start: " + log());
  starttls_ = port_of(first_line, "starttls");
  implicit_ = port_of(first_line, "implicit");
  plain_ = port_of(first_line, "plain");
  no_starttls_ = port_of(first_line, "nostarttls");
}

Aiosmtpd::~Aiosmtpd() = default;

std::string Aiosmtpd::log() const {
  const auto path = root_.path() / "server.log";
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}

std::vector<SmtpLogin> Aiosmtpd::logins() const {
  std::vector<SmtpLogin> logins;
  const auto path = root_.path() / "out" / "events.log";
  if (!std::filesystem::exists(path))
    return logins;
  for (const std::string& line : split(read_file(path), '\n')) {
    const auto fields = split(line, '\t');
    // The two record kinds differ in shape: "xoauth2" has no mechanism field, so the name is
    // filled in here, and its third field is base64. Lines that fit neither are skipped.
    if (fields.size() == 5 && fields[0] == "auth")
      logins.push_back({fields[1], fields[2], fields[3], fields[4] == "ok"});
    else if (fields.size() == 4 && fields[0] == "xoauth2")
      logins.push_back({fields[1], "XOAUTH2", base64_decoded(fields[2]), fields[3] == "ok"});
  }
  return logins;
}

std::size_t Aiosmtpd::quits() const {
  const auto path = root_.path() / "out" / "events.log";
  if (!std::filesystem::exists(path))
    return 0;
  std::size_t count = 0;
  for (const std::string& line : split(read_file(path), '\n'))
    count += line.rfind("quit\t", 0) == 0 ? 1 : 0;
  return count;
}

std::vector<SmtpDelivery> Aiosmtpd::deliveries() const {
  std::vector<SmtpDelivery> deliveries;
  const auto path = root_.path() / "out" / "events.log";
  if (!std::filesystem::exists(path))
    return deliveries;
  for (const std::string& line : split(read_file(path), '\n')) {
    const auto fields = split(line, '\t');
    if (fields.size() != 5 || fields[0] != "message")
      continue;
    // Field 2 serves only to find the file: "7" reads message-7.eml. Field 4 is a comma-separated
    // list.
    deliveries.push_back({fields[1], fields[3], split(fields[4], ','),
                          read_file(root_.path() / "out" / ("message-" + fields[2] + ".eml"))});
  }
  return deliveries;
}

} // namespace kalvo::test_support
