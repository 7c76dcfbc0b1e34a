// The web line's HTTP front: which answer each request gets.
#include <gtest/gtest.h>

#include <string>

#include "pc/http_front.h"
#include "support/tmpdir.h"

namespace {

// Both "/" and "/index.html" are expected to give the first entry. Its body is 15 bytes (3 + 8 +
// 4), the length that the Content-Length rows in Answers look for, so a change to the text has to
// be made there too.
const pc::WebFiles kFiles = {
    {"index.html", {"text/html; charset=utf-8", "<p>the page</p>"}},
    {"xterm.js", {"text/javascript; charset=utf-8", "var x;"}},
};

// The line's gate in these tests: the names "h" and the bound
// "bbs.example", and the run's token.
const pc::WebGate kGate = {{"h", "bbs.example"}, "t0ken-of-this-run"};

// Holds its own copies of head and body, so a test can keep it after the request and the answer
// inside Ask are gone.
struct Reply {
  int status = 0;   // 0: the request is not complete yet
  std::string head, body;
};

// Feeds the request in reads, then answers it as the line would.
Reply Ask(const std::vector<std::string>& reads, bool sessionFree = true, int* lastUsed = nullptr) {
  // One parser takes all the reads of a call, as it must remember a head that was cut between two
  // of them. Each Ask starts a new one, so no case depends on the case before it.
  pc::HttpRequest req;
  // Stays as constructed when no read completes the request. IncompleteRequestWaitsForMore relies
  // on the status being 0 then.
  pc::HttpAnswer a;
  for (const std::string& r : reads) {
    int used = 0;
    auto res = req.Feed(reinterpret_cast<const uint8_t*>(r.data()), int(r.size()), used);
    // Overwritten at each read: the caller gets the count of the last read fed, not a sum over the
    // reads.
    if (lastUsed) *lastUsed = used;
    if (res == pc::HttpRequest::kMore) continue;
    // A result other than kMore and kDone is the parser's refusal and is turned into an answer
    // without routing, so HttpRoute sees only requests whose head was read to its end. Either way
    // the request is decided, and later reads are not fed.
    a = res == pc::HttpRequest::kDone ? pc::HttpRoute(req, kFiles, sessionFree, kGate) : pc::HttpRefusal(res);
    break;
  }
  return Reply{a.status, a.head, std::string(a.body)};
}

// Gives the whole request in a single read. The byte count is available only through the overload
// above.
Reply Ask(const std::string& request, bool sessionFree = true) { return Ask(std::vector{request}, sessionFree); }

// The example key of RFC 6455, so the Sec-WebSocket-Accept value expected in Answers is the
// published one and not a result taken from the code under test.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Builds an upgrade that lacks just its key. What is passed as extra must be whole header lines,
// each with its own CRLF, because only the blank line that ends the head is added here. The Host
// is fixed at bbs.example:8080, so an Origin has to match that name and that port.
std::string Upgrade(const std::string& extra, const std::string& path = "/session?token=t0ken-of-this-run") {
  return "GET " + path + " HTTP/1.1\r\nHost: bbs.example:8080\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// Each row differs from an accepted request in one respect where it can, so that its status points
// to one rule. The four refused Origin rows, for example, carry the right token, key and Host, and
// leave the Origin as the sole reason for the 403.
TEST(HttpFrontTest, Answers) {
  const std::string key = "Sec-WebSocket-Key: " + kKey + "\r\n";
  // inHead is a fragment looked for anywhere in the head, and an empty one matches any head. body
  // is compared whole, so an empty one demands that nothing follows the head, as for HEAD and for
  // 101.
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string inHead, body;
  } cases[] = {
      {"the page", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 200, "Content-Type: text/html; charset=utf-8", "<p>the page</p>"},
      {"the page by name", "GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n", 200, "Content-Length: 15", "<p>the page</p>"},
      {"a file with a query", "GET /xterm.js?v=6 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "text/javascript", "var x;"},
      {"HEAD has no body", "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", 200, "Content-Length: 15", ""},
      {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", 200, "Connection: close", "<p>the page</p>"},
      {"unknown file", "GET /nothing.js HTTP/1.1\r\nHost: h\r\n\r\n", 404, "Connection: close", "404 Not Found\n"},
      {"a way out of the directory", "GET /../index.html HTTP/1.1\r\nHost: h\r\n\r\n", 404, "", "404 Not Found\n"},
      {"a subdirectory", "GET /a/xterm.js HTTP/1.1\r\nHost: h\r\n\r\n", 404, "", "404 Not Found\n"},
      {"absolute form", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", 404, "", "404 Not Found\n"},
      {"POST", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405, "Allow: GET, HEAD\r\n", "405 Method Not Allowed\n"},
      {"PUT of the session", "PUT /session HTTP/1.1\r\nHost: h\r\n\r\n", 405, "Allow: GET\r\n", "405 Method Not Allowed\n"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, "", "400 Bad Request\n"},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "", "400 Bad Request\n"},
      {"a body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 400, "", "400 Bad Request\n"},
      {"a chunked body", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 400, "", "400 Bad Request\n"},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, "", "400 Bad Request\n"},
      {"a space in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400, "", "400 Bad Request\n"},
      {"a head too large", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", 431, "", "431 Request Header Fields Too Large\n"},
      {"upgrade from the page", Upgrade(key + "Origin: http://bbs.example:8080\r\n"), 101,
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", ""},
      {"upgrade from the page behind https", Upgrade(key + "Origin: HTTPS://BBS.example:8080\r\n"), 101, "Upgrade: websocket", ""},
      {"upgrade from a program (no Origin)", Upgrade(key), 101, "Connection: Upgrade", ""},
      {"upgrade with a list of Connection tokens",
       "GET /session?token=t0ken-of-this-run HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n" + key + "\r\n", 101, "", ""},
      {"upgrade from another site", Upgrade(key + "Origin: http://evil.example\r\n"), 403, "", "403 Forbidden\n"},
      {"upgrade from another port", Upgrade(key + "Origin: http://bbs.example:8081\r\n"), 403, "", "403 Forbidden\n"},
      {"upgrade from a page without origin", Upgrade(key + "Origin: null\r\n"), 403, "", "403 Forbidden\n"},
      {"upgrade with a host suffix", Upgrade(key + "Origin: http://bbs.example:8080.evil\r\n"), 403, "", "403 Forbidden\n"},
      {"upgrade without a key", Upgrade(""), 400, "", "400 Bad Request\n"},
      {"upgrade with a bad key", Upgrade("Sec-WebSocket-Key: short\r\n"), 400, "", "400 Bad Request\n"},
      {"upgrade of another path", Upgrade(key, "/"), 200, "", "<p>the page</p>"},
      // The page asks so whether its address is still the line's: 426 with
      // the token, 403 without it.
      {"session without an upgrade", "GET /session?token=t0ken-of-this-run HTTP/1.1\r\nHost: h\r\n\r\n", 426,
       "Upgrade: websocket\r\n", "426 Upgrade Required\n"},
      {"session without an upgrade or the token", "GET /session HTTP/1.1\r\nHost: h\r\n\r\n", 403, "", "403 Forbidden\n"},
      {"upgrade over HTTP/1.0", "GET /session?token=t0ken-of-this-run HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n" + key + "\r\n", 426, "", "426 Upgrade Required\n"},
      {"another WebSocket version",
       "GET /session?token=t0ken-of-this-run HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 8\r\n" + key + "\r\n", 426, "Sec-WebSocket-Version: 13\r\n", "426 Upgrade Required\n"},
  };
  for (const Case& c : cases) {
    Reply r = Ask(c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.head.find(c.inHead), std::string::npos) << c.what << ": " << r.head;
    EXPECT_EQ(r.body, c.body) << c.what;
    // The answer's head includes the blank line that ends it, so the body can be sent straight
    // after it. This holds for 101 too, where WebSocket frames follow.
    EXPECT_EQ(r.head.substr(r.head.size() - 4), "\r\n\r\n") << c.what;
    // The same request split across two reads at every point.
    size_t head = c.request.size() < 500 ? c.request.size() : 0;
    // Starts at 1 so that neither read is empty. The row with the 9000-byte header has head set to
    // 0 and skips the loop, since each split parses the request anew and the work would grow with
    // the square of its length. Only the status is compared here; the text was checked above.
    for (size_t at = 1; at < head; ++at)
      EXPECT_EQ(Ask({c.request.substr(0, at), c.request.substr(at)}).status, c.status) << c.what << " at " << at;
  }
}

// Only the names the line serves reach it, only the caller with the
// run's token takes the session, and a request a proxy could read another
// way than the line does is refused.
TEST(HttpFrontTest, GateAndStrictReading) {
  const std::string key = "Sec-WebSocket-Key: " + kKey + "\r\n";
  auto page = [](const std::string& host) { return "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"; };
  // Puts the same host in Host and Origin, so the two agree and a 403 must come from the name or
  // the token. With localhost:8080 and no token it is the token; with a foreign name and the right
  // token it is the name.
  auto upgradeAt = [&](const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" + key + "Origin: http://" + host + "\r\n\r\n";
  };
  // The rows also fix which rule wins. A POST with a three-byte body gets 405, while the GET with
  // the same body in Answers gets 400. A transfer coding other than chunked gets 501, but chunked
  // given twice, or beside a Content-Length, gets 400. The token differs from a wrong one by
  // letter case alone, whereas host names match in any case.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a loopback name", page("localhost:8080"), 200},
      {"another loopback address", page("127.0.0.5:8080"), 200},
      {"IPv6 loopback", page("[::1]:8080"), 200},
      {"a listed name, any letter case", page("BBS.Example"), 200},
      {"another site's name", page("attacker.example:8080"), 403},
      {"a name that only starts like a served one", page("localhost.attacker.example"), 403},
      {"not quite loopback", page("128.0.0.1"), 403},
      {"rebinding: matching Origin, foreign Host", upgradeAt("/session?token=t0ken-of-this-run", "attacker.example:8080"), 403},
      {"the upgrade with the token", upgradeAt("/session?token=t0ken-of-this-run", "localhost:8080"), 101},
      {"the token among other parameters", upgradeAt("/session?x=1&token=t0ken-of-this-run", "localhost:8080"), 101},
      {"no token", upgradeAt("/session", "localhost:8080"), 403},
      {"a wrong token", upgradeAt("/session?token=t0ken-of-this-ruN", "localhost:8080"), 403},
      {"a token cut short", upgradeAt("/session?token=t0ken-of-this", "localhost:8080"), 403},
      {"an empty token", upgradeAt("/session?token=", "localhost:8080"), 403},
      {"space before a Host colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"space before an Origin colon", Upgrade(key + "Origin : http://evil.example\r\n"), 400},
      {"a tab before a colon", "GET / HTTP/1.1\r\nHost: h\r\nX-A\t: 1\r\n\r\n", 400},
      {"an unknown coding", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n", 501},
      {"gzip", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"gzip then chunked", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two codings", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a length and a coding", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST with a body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"DELETE", "DELETE /index.html HTTP/1.1\r\nHost: h\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    Reply r = Ask(c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.head;
    // The 405 rows here ask for "/" and "/index.html", which allow GET and HEAD. The session path
    // allows GET alone, so a 405 row for it would not fit this check and belongs in Answers.
    if (r.status == 405) {
      EXPECT_NE(r.head.find("Allow: GET, HEAD\r\n"), std::string::npos) << c.what;
    }
  }
}

// The page and every refusal forbid framing and sniffing, and keep the
// page's scripts and connections to the line itself.
TEST(HttpFrontTest, AnswersCarryTheBrowserGuards) {
  // A served page, a missing file and a Host that is turned away: three different outcomes that
  // must carry the same headers.
  for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n"),
                                     std::string("GET /none HTTP/1.1\r\nHost: h\r\n\r\n"),
                                     std::string("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")}) {
    Reply r = Ask(request);
    EXPECT_NE(r.head.find("X-Frame-Options: DENY\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << r.head;
    size_t csp = r.head.find("Content-Security-Policy: ");
    // Must stop the test here, because the substr below throws when its start is npos.
    ASSERT_NE(csp, std::string::npos) << r.head;
    // Cut at the end of the header line, so a directive counts only if it stands in the policy
    // itself and not elsewhere in the head.
    std::string policy = r.head.substr(csp, r.head.find("\r\n", csp) - csp);
    for (const char* part : {"frame-ancestors 'none'", "script-src 'self'", "connect-src 'self'"})
      EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
}

// The same request gets 101 in Answers while the session is free, so the 503 can come only from
// the false passed here.
TEST(HttpFrontTest, SecondWebSocketCallerIsTurnedAway) {
  Reply r = Ask(Upgrade("Sec-WebSocket-Key: " + kKey + "\r\n"), false);
  EXPECT_EQ(r.status, 503);
  // The page itself is still served.
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\nHost: h\r\n\r\n", false).status, 200);
}

TEST(HttpFrontTest, BytesAfterTheHeadAreLeftOver) {
  // The length of this string is the expected count: the parser must stop right behind the blank
  // line, and what follows belongs to the WebSocket stream.
  std::string head = Upgrade("Sec-WebSocket-Key: " + kKey + "\r\n");
  int used = -1;
  // The literal is in two parts because a hex escape takes in all the hex digits after it, and
  // "abcd" would otherwise become part of \x80.
  Reply r = Ask({head + "\x82\x80" "abcd"}, true, &used);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(used, int(head.size()));
  // Split with the head's end in the second read.
  r = Ask({head.substr(0, 10), head.substr(10) + "xyz"}, true, &used);
  EXPECT_EQ(r.status, 101);
  // The count is for the second read alone: the first read took 10 bytes of the head, and the
  // three bytes of "xyz" are not included.
  EXPECT_EQ(used, int(head.size()) - 10);
}

// The Host line is complete, but the blank line that ends the head is not there, so the parser
// must neither answer nor refuse yet.
TEST(HttpFrontTest, IncompleteRequestWaitsForMore) {
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\nHost: h\r\n").status, 0);
}

TEST(HttpFrontTest, LoadsThePageDirectory) {
  TempDir dir;
  dir.Write("index.html", "<html>");
  dir.Write("xterm.css", "a{}");
  dir.Write(".hidden", "x");
  dir.Write("sub/inner.js", "y");
  pc::WebFiles files;
  std::string error;
  ASSERT_TRUE(pc::LoadWebFiles(dir.Path(), files, error)) << error;
  // Two of the four files written: the dot file and the one in the subdirectory are left out.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["index.html"].body, "<html>");
  EXPECT_EQ(files["xterm.css"].type, "text/css; charset=utf-8");

  TempDir empty;
  empty.Write("page.js", "z");
  // A directory with other files but no index.html is refused, and the message names the file that
  // is needed.
  EXPECT_FALSE(pc::LoadWebFiles(empty.Path(), files, error));
  EXPECT_NE(error.find("index.html"), std::string::npos) << error;
  // For a directory that does not exist, the message names the setting PC_WEB_DIR instead.
  EXPECT_FALSE(pc::LoadWebFiles(empty.Path("none"), files, error));
  EXPECT_NE(error.find("PC_WEB_DIR"), std::string::npos) << error;
}

}  // namespace
