// OpenLine: the PC_COMn setting of a COM port made into a connection.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "pc/line_fd.h"
#include "pc/line_profile.h"

namespace pc {
namespace {

// Takes a whole string of decimal digits from 0 to max. strtol alone would skip leading spaces and
// accept a sign, so the first character must be a digit; *end == 0 refuses a tail such as "23x".
// value may be overwritten even when the answer is false, so callers use it only after true.
bool ParseNumber(const std::string& s, long max, long& value) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  value = std::strtol(s.c_str(), &end, 10);
  return *end == 0 && value >= 0 && value <= max && std::isdigit((unsigned char)s[0]);
}

// Port 0 is refused although it parses, since to the socket calls it means any free port. error is
// written only on failure.
bool ValidPort(const std::string& port, const std::string& setting, std::string& error) {
  long n;
  if (ParseNumber(port, 65535, n) && n > 0) return true;
  error = "bad port number in \"" + setting + "\"";
  return false;
}

// A token that the page's URL can carry as it is.
bool ValidToken(const std::string& t) {
  if (t.size() < 8 || t.size() > 128) return false;
  for (char c : t)
    if (!std::isalnum((unsigned char)c) && c != '-' && c != '_') return false;
  return true;
}

// A name as a Host header carries it (an IPv6 address in brackets).
bool ValidHostName(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h)
    if (!std::isalnum((unsigned char)c) && c != '.' && c != '-' && c != '[' && c != ']' && c != ':')
      return false;
  return true;
}

// "[::1]" names an IPv6 host in brackets, so that its colons are not the port's.
std::string HostPart(const std::string& host) {
  // "[::1]" gives "::1"; a name without brackets comes back as it is. "[]" gives an empty string,
  // which the listen branch of OpenKind refuses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Reads all options first, then checks which go together, and only then opens anything, so a
// refused setting leaves no line half made. Each failure returns nullptr with error filled.
std::unique_ptr<Line> OpenKind(const std::string& setting, uint32_t& baud, bool& askTerminal,
                               std::string& error) {
  // The kind and its address, then options after commas.
  std::string kind = setting.substr(0, setting.find(','));
  LineOptions opt;
  bool webOnly = false;
  // at stands on the comma before the current option. For "stdio,telnet,baud=2400" it is 5 and
  // next is 12, so o is the 6 characters "telnet"; then at is 12, next is npos, and o runs to the
  // end. A trailing comma yields an empty option, refused as unknown.
  for (size_t at = setting.find(','); at != std::string::npos;) {
    size_t next = setting.find(',', at + 1);
    std::string o = setting.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    long n;
    // Order matters: a valid token= or host= is taken first, so the later branches with the same
    // prefixes see only bad values and can say why. A bad baud= or ping= falls through to the
    // unknown option. A repeated host= adds a name, a repeated token= replaces the last.
    if (o == "telnet") opt.telnet = true;
    else if (o == "paced") opt.paced = true;
    else if (o == "noflow") opt.noflow = true;
    else if (o == "utf8") opt.utf8 = true;
    else if (o == "web") opt.web = true;
    else if (o == "ffclear") opt.ffclear = true;
    else if (o == "delbs") opt.delbs = true;
    else if (o == "blackbg") opt.blackbg = true;
    else if (o == "xterm") opt.utf8 = opt.ffclear = opt.delbs = opt.blackbg = true;
    else if (o == "auto") opt.autoProfile = true;
    else if (o.rfind("baud=", 0) == 0 && ParseNumber(o.substr(5), 4000000, n) && n > 0) opt.baud = n;
    else if (o.rfind("ping=", 0) == 0 && ParseNumber(o.substr(5), 3600, n) && n > 0) {
      opt.pingSeconds = uint32_t(n);
      webOnly = true;
    } else if (o.rfind("token=", 0) == 0 && ValidToken(o.substr(6))) opt.token = o.substr(6);
    else if (o.rfind("host=", 0) == 0 && ValidHostName(o.substr(5))) opt.hosts.push_back(o.substr(5));
    else if (o.rfind("token=", 0) == 0) {
      error = "the token in \"" + setting + "\" is not 8 to 128 letters, digits, - or _";
      return nullptr;
    } else if (o.rfind("host=", 0) == 0) {
      error = "\"" + o.substr(5) + "\" in \"" + setting + "\" is not a host name";
      return nullptr;
    } else {
      error = "unknown line option \"" + o + "\" in \"" + setting + "\"";
      return nullptr;
    }
    at = next;
  }
  // Checked after the loop, so "web" may stand before or after the options that need it.
  if (!opt.web && (webOnly || !opt.token.empty() || !opt.hosts.empty())) {
    error = "the options \"token=\", \"host=\" and \"ping=\" go with a web line, not \"" + setting + "\"";
    return nullptr;
  }
  if (opt.autoProfile && !opt.telnet) {
    error = "the option \"auto\" needs \"telnet\" in \"" + setting + "\"";
    return nullptr;
  }
  baud = opt.baud;
  askTerminal = opt.autoProfile;
  // Split at the first colon: "tcp:[::1]:23" gives head "tcp" and rest "[::1]:23". Without a
  // colon, npos + 1 wraps to 0 and both hold the whole kind, which is why the branches below test
  // hasArg.
  std::string rest = kind.substr(kind.find(':') + 1);
  std::string head = kind.substr(0, kind.find(':'));
  bool hasArg = kind.find(':') != std::string::npos;
  if (opt.web && head != "listen") {
    error = "the web option goes with listen:[HOST:]PORT, not \"" + setting + "\"";
    return nullptr;
  }
  if (kind == "stdio") return OpenFdLine(0, 1, false, opt);
  if (head == "fd" && hasArg) {
    long fd;
    if (!ParseNumber(rest, 65535, fd)) {
      error = "bad descriptor in \"" + setting + "\"";
      return nullptr;
    }
    // F_GETFL changes nothing and fails on a closed descriptor, so a wrong number is reported
    // here.
    if (fcntl(fd, F_GETFL) < 0) {
      error = "descriptor " + rest + " is not open";
      return nullptr;
    }
    return OpenFdLine(fd, fd, true, opt);
  }
  if (head == "tcp" && hasArg) {
    // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:23" splits
    // into "[::1]" and "23".
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      error = "expected tcp:HOST:PORT, not \"" + setting + "\"";
      return nullptr;
    }
    if (!ValidPort(rest.substr(colon + 1), setting, error)) return nullptr;
    return OpenTcpLine(HostPart(rest.substr(0, colon)), rest.substr(colon + 1), opt, error);
  }
  if (head == "listen" && hasArg) {
    size_t colon = rest.rfind(':');
    // A bare port, as in "listen:2323", listens on the loopback address only.
    std::string host = colon == std::string::npos ? "127.0.0.1" : HostPart(rest.substr(0, colon));
    std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
    if (!ValidPort(port, setting, error)) return nullptr;
    // Every interface is a choice the sysop writes down, never a slip.
    if (host.empty()) {
      error = "no host before the port in \"" + setting + "\": write listen:" + port +
              " for this machine only, or listen:0.0.0.0:" + port + " for every network";
      return nullptr;
    }
    if (opt.web && opt.telnet) {
      error = "a web line speaks no telnet: \"" + setting + "\"";
      return nullptr;
    }
    if (opt.web) return OpenWebLine(host, port, opt, error);
    return OpenListenLine(host, port, opt, error);
  }
  if (head == "tty" && hasArg && !rest.empty()) return OpenTtyLine(rest, opt, error);
  error = "unknown line \"" + setting + "\" (expected fd:N, stdio, tcp:HOST:PORT, "
          "listen:[HOST:]PORT or tty:DEVICE)";
  return nullptr;
}

}  // namespace

// baud is set once the options have passed their checks, even if opening the line then fails; a
// setting refused earlier leaves it untouched.
std::unique_ptr<Line> OpenLine(const std::string& setting, uint32_t& baud, std::string& error) {
  bool askTerminal = false;
  std::unique_ptr<Line> line = OpenKind(setting, baud, askTerminal, error);
  // The caller's terminal chooses the profile before the program reads a key.
  if (line && askTerminal) AwaitTerminalType(*line, setting);
  return line;
}

}  // namespace pc
