// The web line's HTTP front: one request read from a connection (with
// llhttp), and the answer to it: the page and its files, the WebSocket
// upgrade of /session, or a refusal. Each connection carries one request;
// every answer but the upgrade closes it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <llhttp.h>

namespace pc {

// The page's files, read once when the line opens, so that serving them
// never waits for a disk. "/" is index.html.
struct WebFile {
  std::string type;   // Content-Type
  std::string body;
};
using WebFiles = std::map<std::string, WebFile>;   // by name, without the "/"

// Reads the flat directory of the page's files; index.html must be there.
// False with a message in error otherwise.
bool LoadWebFiles(const std::string& dir, WebFiles& files, std::string& error);
// Where the page's files are: PC_WEB_DIR, else the web/ directory beside
// the running program.
std::string WebFilesDir();

// A request's head, read as it arrives. Its text is kept in a fixed buffer;
// the fields point into it.
class HttpRequest {
 public:
  static constexpr int kMaxHead = 8192;
  // kBad: 400; kTooBig: 431; kUnknownCoding: 501, a Transfer-Encoding
  // other than chunked.
  enum Result { kMore, kDone, kBad, kTooBig, kUnknownCoding };

  HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  // Feeds received bytes. On kDone, used tells how many of them belonged to
  // the head; the rest are the first bytes after it.
  Result Feed(const uint8_t* data, int n, int& used);

  uint8_t method = 0;           // llhttp_method_t
  bool http11 = false;          // HTTP/1.1 or later
  bool hasBody = false;         // a Content-Length above 0 or a chunked body
  std::string_view path;        // the target without its query
  std::string_view query;       // what follows the "?" (empty when none)
  std::string_view host, origin, upgrade, connection, key, version, coding;

 private:
  friend struct HttpCallbacks;
  void Field(std::string_view name, std::string_view value);

  llhttp_t parser_;
  char buf_[kMaxHead];
  int len_ = 0;
  bool duplicate_ = false;      // a header that must be single came twice
  bool malformed_ = false;      // a header name with whitespace before its colon
  const char* fieldAt_ = nullptr;   // the header name being read
  size_t fieldLen_ = 0;
  const char* valueAt_ = nullptr;   // its value
  size_t valueLen_ = 0;
  const char* urlAt_ = nullptr;
  size_t urlLen_ = 0;
};

struct HttpAnswer {
  int status = 0;
  std::string head;                  // status line and headers, up to the empty line
  std::string_view body;             // what follows (nothing for HEAD)
  bool upgrade = false;              // 101: the connection is now a WebSocket
};

// Who may reach the line: the Host names it serves (besides the loopback
// names), and the token that a WebSocket upgrade must present in its
// query ("/session?token=T"), which the page's own URL carries.
struct WebGate {
  std::vector<std::string> hosts;   // the bound address and the sysop's names
  std::string token;
  // True when the Host header names this line (an HTTP/1.0 request may
  // have none).
  bool ServesHost(std::string_view host) const;
  bool TokenMatches(std::string_view query) const;
};

// The answer to a complete request. sessionFree: no caller has taken the
// session yet (a second WebSocket caller is turned away).
HttpAnswer HttpRoute(const HttpRequest& req, const WebFiles& files, bool sessionFree,
                     const WebGate& gate);
// The answer to a request that could not be read (its Feed's result).
HttpAnswer HttpRefusal(HttpRequest::Result result);
HttpAnswer HttpRefusal(int status);

}  // namespace pc
