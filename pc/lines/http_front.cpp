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

// True when the comma-separated list holds the token (letter case ignored).
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (SameText(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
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
    case 503: return "Service Unavailable";
  }
  return "Error";
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
}

// A refusal with a one-line text; extra holds further header lines.
HttpAnswer Refuse(int status, const std::string& extra = "") {
  static std::string texts[600];   // one per status, made once
  std::string& text = texts[status];
  if (text.empty()) text = std::to_string(status) + " " + Reason(status) + "\n";
  HttpAnswer a;
  a.status = status;
  a.head = StatusLine(status) + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n" + extra + "Connection: close\r\n\r\n";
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

HttpAnswer Upgrade(const HttpRequest& req, bool sessionFree) {
  if (req.method != HTTP_GET) return Refuse(405, "Allow: GET\r\n");
  if (!req.http11 || !HasToken(req.upgrade, "websocket") || !HasToken(req.connection, "upgrade"))
    return Refuse(426, "Upgrade: websocket\r\n");
  if (req.version != "13") return Refuse(426, "Sec-WebSocket-Version: 13\r\n");
  // A browser always says where the page came from; another site's page
  // must not reach the session. Programs that are no browser send none.
  if (!req.origin.empty() && !SameOrigin(req.origin, req.host)) return Refuse(403);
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
    r.path = url.substr(0, url.find('?'));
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
  };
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
    return duplicate_ ? kBad : kDone;
  }
  if (rc != HPE_OK) return kBad;
  len_ += k;
  used = k;
  return k < n || len_ == kMaxHead ? kTooBig : kMore;
}

// ---- answers

HttpAnswer HttpRefusal(int status) { return Refuse(status); }

HttpAnswer HttpRoute(const HttpRequest& req, const WebFiles& files, bool sessionFree) {
  if (req.http11 && req.host.empty()) return Refuse(400);
  if (req.hasBody) return Refuse(400);
  if (req.path == "/session") return Upgrade(req, sessionFree);
  if (req.method != HTTP_GET && req.method != HTTP_HEAD) return Refuse(405, "Allow: GET, HEAD\r\n");
  std::string name = req.path == "/" ? "index.html" : std::string(req.path.substr(req.path.empty() ? 0 : 1));
  auto it = req.path.empty() || req.path[0] != '/' ? files.end() : files.find(name);
  if (it == files.end()) return Refuse(404);
  HttpAnswer a;
  a.status = 200;
  a.head = StatusLine(200) + "Content-Type: " + it->second.type + "\r\nContent-Length: " +
           std::to_string(it->second.body.size()) +
           "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (req.method == HTTP_GET) a.body = it->second.body;
  return a;
}

}  // namespace pc
