// Requests to the web line: llhttp reads the head into the request's own
// buffer, HttpRoute decides. Only GET and HEAD of the page's files and the
// WebSocket upgrade of /session are served.
#include "pc/http_front.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pc/websocket.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr size_t kMaxFile = 4 << 20, kMaxFiles = 16 << 20;

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// True when the comma-separated list holds the token (letter case ignored).
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (SameText(Trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// 127.0.0.0/8 in dotted form.
bool IsLoopbackV4(std::string_view name) {
  int parts = 0, value = -1;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (value < 0 || value > 255) return false;
      if (parts == 0 && value != 127) return false;
      ++parts;
      value = -1;
    } else if (std::isdigit((unsigned char)name[i])) {
      value = (value < 0 ? 0 : value * 10) + (name[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4;
}

const char* TypeOf(const std::string& name) {
  static const struct { const char* ext; const char* type; } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},              {".png", "image/png"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
  };
  for (const auto& t : kTypes) {
    size_t n = std::char_traits<char>::length(t.ext);
    if (name.size() > n && name.compare(name.size() - n, n, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

bool ServableName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
}

// Every answer but the upgrade: no page of another site may frame the
// line's page, its scripts and connections come from the line alone, and
// no browser guesses a type other than the one given.
constexpr const char* kGuardHeaders =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; connect-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n";

// A refusal with a one-line text; extra holds further header lines.
HttpAnswer Refuse(int status, const std::string& extra = "") {
  static std::string texts[600];   // one per status, made once
  std::string& text = texts[status];
  if (text.empty()) text = std::to_string(status) + " " + Reason(status) + "\n";
  HttpAnswer a;
  a.status = status;
  a.head = StatusLine(status) + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n" + extra + kGuardHeaders + "Connection: close\r\n\r\n";
  a.body = text;
  return a;
}

// The browser's Origin names the page's own host (behind a proxy the page
// may have come over https).
bool SameOrigin(std::string_view origin, std::string_view host) {
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && SameText(origin.substr(0, scheme.size()), scheme) &&
        SameText(origin.substr(scheme.size()), host))
      return true;
  return false;
}

HttpAnswer Upgrade(const HttpRequest& req, bool sessionFree, const WebGate& gate) {
  if (req.method != HTTP_GET) return Refuse(405, "Allow: GET\r\n");
  // A browser always says where the page came from; another site's page
  // must not reach the session. Programs that are no browser send none.
  if (!req.origin.empty() && !SameOrigin(req.origin, req.host)) return Refuse(403);
  // Only the caller who was given the page's address may take the session.
  // Checked before the upgrade itself, so that the page can ask with a
  // plain request whether its address is still the line's (426) or not (403).
  if (!gate.TokenMatches(req.query)) return Refuse(403);
  if (!req.http11 || !HasToken(req.upgrade, "websocket") || !HasToken(req.connection, "upgrade"))
    return Refuse(426, "Upgrade: websocket\r\n");
  if (req.version != "13") return Refuse(426, "Sec-WebSocket-Version: 13\r\n");
  std::string accept = WsAcceptKey(std::string(req.key));
  if (accept.empty()) return Refuse(400);
  if (!sessionFree) return Refuse(503);
  HttpAnswer a;
  a.status = 101;
  a.upgrade = true;
  a.head = StatusLine(101) + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
  return a;
}

}  // namespace

// ---- the page's files

std::string WebFilesDir() {
  if (const char* dir = SettingValue(Setting::kWebDir)) return dir;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "web";
  std::string path(exe, n);
  return path.substr(0, path.rfind('/') + 1) + "web";
}

bool LoadWebFiles(const std::string& dir, WebFiles& files, std::string& error) {
  files.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    error = "no web page in " + dir + " (PC_WEB_DIR names its directory)";
    return false;
  }
  size_t total = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name, path = dir + "/" + name;
    struct stat st;
    if (!ServableName(name) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    total += body.str().size();
    if (!in || body.str().size() > kMaxFile || total > kMaxFiles) {
      error = "cannot serve " + path + " (unreadable, or too large)";
      closedir(d);
      return false;
    }
    files[name] = WebFile{TypeOf(name), body.str()};
  }
  closedir(d);
  if (!files.count("index.html")) {
    error = "no index.html in " + dir + " (PC_WEB_DIR names the page's directory)";
    return false;
  }
  return true;
}

// ---- reading a request

struct HttpCallbacks {
  static HttpRequest& Req(llhttp_t* p) { return *static_cast<HttpRequest*>(p->data); }
  static int Url(llhttp_t* p, const char* at, size_t n) {
    HttpRequest& r = Req(p);
    if (!r.urlAt_) r.urlAt_ = at;
    r.urlLen_ += n;
    return 0;
  }
  static int Name(llhttp_t* p, const char* at, size_t n) {
    HttpRequest& r = Req(p);
    if (!r.fieldAt_) r.fieldAt_ = at;
    r.fieldLen_ += n;
    return 0;
  }
  static int Value(llhttp_t* p, const char* at, size_t n) {
    HttpRequest& r = Req(p);
    if (!r.valueAt_) r.valueAt_ = at;
    r.valueLen_ += n;
    return 0;
  }
  static int ValueDone(llhttp_t* p) {
    HttpRequest& r = Req(p);
    r.Field(std::string_view(r.fieldAt_ ? r.fieldAt_ : "", r.fieldLen_),
            std::string_view(r.valueAt_ ? r.valueAt_ : "", r.valueLen_));
    r.fieldAt_ = r.valueAt_ = nullptr;
    r.fieldLen_ = r.valueLen_ = 0;
    return 0;
  }
  // The head is all we take: the parser stops there.
  static int HeadDone(llhttp_t* p) {
    HttpRequest& r = Req(p);
    r.method = llhttp_get_method(p);
    r.http11 = p->http_major > 1 || (p->http_major == 1 && p->http_minor >= 1);
    r.hasBody = (p->flags & F_CHUNKED) || ((p->flags & F_CONTENT_LENGTH) && p->content_length > 0);
    std::string_view url(r.urlAt_ ? r.urlAt_ : "", r.urlLen_);
    size_t q = url.find('?');
    r.path = url.substr(0, q);
    r.query = q == std::string_view::npos ? std::string_view() : url.substr(q + 1);
    return HPE_PAUSED;
  }
  static const llhttp_settings_t* Settings() {
    static llhttp_settings_t s = [] {
      llhttp_settings_t t;
      llhttp_settings_init(&t);
      t.on_url = Url;
      t.on_header_field = Name;
      t.on_header_value = Value;
      t.on_header_value_complete = ValueDone;
      t.on_headers_complete = HeadDone;
      return t;
    }();
    return &s;
  }
};

HttpRequest::HttpRequest() {
  llhttp_init(&parser_, HTTP_REQUEST, HttpCallbacks::Settings());
  parser_.data = this;
}

void HttpRequest::Field(std::string_view name, std::string_view value) {
  static const struct { const char* name; std::string_view HttpRequest::*field; } kFields[] = {
      {"host", &HttpRequest::host},
      {"origin", &HttpRequest::origin},
      {"upgrade", &HttpRequest::upgrade},
      {"connection", &HttpRequest::connection},
      {"sec-websocket-key", &HttpRequest::key},
      {"sec-websocket-version", &HttpRequest::version},
      {"transfer-encoding", &HttpRequest::coding},
  };
  // "Host : x" is no Host header to skip but a malformed one (a proxy may
  // read it as Host).
  if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) malformed_ = true;
  for (const auto& f : kFields)
    if (SameText(name, f.name)) {
      // Two answers to one question (two Hosts, two Origins) make the request bad.
      if ((this->*f.field).data()) duplicate_ = true;
      this->*f.field = value.data() ? value : std::string_view(buf_, 0);
      return;
    }
}

HttpRequest::Result HttpRequest::Feed(const uint8_t* data, int n, int& used) {
  used = 0;
  int room = kMaxHead - len_;
  int k = n < room ? n : room;
  char* at = buf_ + len_;
  std::memcpy(at, data, k);
  llhttp_errno_t rc = llhttp_execute(&parser_, at, k);
  if (rc == HPE_PAUSED) {
    used = int(llhttp_get_error_pos(&parser_) - at);
    len_ += used;
    if (duplicate_ || malformed_) return kBad;
    // A body is framed by one length or by chunks, never both; a coding
    // other than chunked is one the line does not speak.
    if (coding.data() && (parser_.flags & F_CONTENT_LENGTH)) return kBad;
    if (coding.data() && !SameText(Trimmed(coding), "chunked")) return kUnknownCoding;
    return kDone;
  }
  if (rc != HPE_OK) return kBad;
  len_ += k;
  used = k;
  return k < n || len_ == kMaxHead ? kTooBig : kMore;
}

// ---- who may reach the line

bool WebGate::ServesHost(std::string_view host) const {
  // The name without its port: "[::1]:8080", "localhost:8080", "h".
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = name.substr(0, close + 1);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);   // "localhost." is localhost
  if (SameText(name, "localhost") || name == "[::1]" || IsLoopbackV4(name)) return true;
  for (const std::string& h : hosts)
    if (SameText(name, h)) return true;
  return false;
}

bool WebGate::TokenMatches(std::string_view query) const {
  std::string_view given;
  bool found = false;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (item.substr(0, 6) == "token=") {
      given = item.substr(6);
      found = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!found || token.empty() || given.size() != token.size()) return false;
  // Every byte compared, so that the time taken tells nothing of the token.
  unsigned diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= unsigned(uint8_t(given[i]) ^ uint8_t(token[i]));
  return diff == 0;
}

// ---- answers

HttpAnswer HttpRefusal(int status) { return Refuse(status); }

HttpAnswer HttpRefusal(HttpRequest::Result result) {
  return Refuse(result == HttpRequest::kTooBig ? 431 : result == HttpRequest::kUnknownCoding ? 501 : 400);
}

HttpAnswer HttpRoute(const HttpRequest& req, const WebFiles& files, bool sessionFree,
                     const WebGate& gate) {
  if (req.http11 && req.host.empty()) return Refuse(400);
  // A name the line does not serve is a page of another site that got
  // here through its own DNS name (rebinding).
  if (!req.host.empty() && !gate.ServesHost(req.host)) return Refuse(403);
  if (req.path == "/session") {
    if (req.hasBody) return Refuse(400);
    return Upgrade(req, sessionFree, gate);
  }
  if (req.method != HTTP_GET && req.method != HTTP_HEAD) return Refuse(405, "Allow: GET, HEAD\r\n");
  if (req.hasBody) return Refuse(400);
  std::string name = req.path == "/" ? "index.html" : std::string(req.path.substr(req.path.empty() ? 0 : 1));
  auto it = req.path.empty() || req.path[0] != '/' ? files.end() : files.find(name);
  if (it == files.end()) return Refuse(404);
  HttpAnswer a;
  a.status = 200;
  a.head = StatusLine(200) + "Content-Type: " + it->second.type + "\r\nContent-Length: " +
           std::to_string(it->second.body.size()) +
           "\r\nCache-Control: no-cache\r\n" + kGuardHeaders + "Connection: close\r\n\r\n";
  if (req.method == HTTP_GET) a.body = it->second.body;
  return a;
}

}  // namespace pc
