#include "platform/proxy_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qs::platform {
namespace {

using Kind = ProxyChoice::Kind;

TEST(ProxyAnswerTest, AnswersOfTheDesktopReadAsTheHttpClientNeedsThem) {
  struct Case {
    const char* answer;
    bool usable;
    Kind kind;
    const char* url;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"direct://", true, Kind::kDirect, "", "", ""},
      {"DIRECT://", true, Kind::kDirect, "", "", ""},
      {"http://127.0.0.1:3128", true, Kind::kProxy, "http://127.0.0.1:3128", "", ""},
      {"http://proxy.corp", true, Kind::kProxy, "http://proxy.corp:80", "", ""},
      {"http://alice:p%40ss%3Aw@127.0.0.1:3128", true, Kind::kProxy, "http://127.0.0.1:3128",
       "alice", "p@ss:w"},
      {"https://proxy.corp:8443", true, Kind::kProxy, "https://proxy.corp:8443", "", ""},
      {"socks://10.0.0.1:1080", true, Kind::kProxy, "socks5h://10.0.0.1:1080", "", ""},
      {"socks5://10.0.0.1", true, Kind::kProxy, "socks5h://10.0.0.1:1080", "", ""},
      {"socks4a://10.0.0.1:9", true, Kind::kProxy, "socks4a://10.0.0.1:9", "", ""},
      {"http://[::1]:3128", true, Kind::kProxy, "http://[::1]:3128", "", ""},
      // What the HTTP client cannot use, or what is no proxy at all.
      {"use-proxy:", false, Kind::kEnvironment, "", "", ""},
      {"ftp://proxy:21", false, Kind::kEnvironment, "", "", ""},
      {"", false, Kind::kEnvironment, "", "", ""},
      {"http://", false, Kind::kEnvironment, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto choice = ParseProxyAnswer(c.answer);
    ASSERT_EQ(choice.has_value(), c.usable);
    if (!choice) continue;
    EXPECT_EQ(choice->kind, c.kind);
    EXPECT_EQ(choice->url, c.url);
    EXPECT_EQ(choice->user, c.user);
    EXPECT_EQ(choice->password, c.password);
    EXPECT_EQ(choice->Describe().find("p@ss"), std::string::npos);
  }
}

// One lookup per origin for the session's life, until a request could not reach the proxy;
// several threads asking at once agree on one answer.
TEST(ProxyCacheTest, AsksOncePerOriginAndAgainOnlyAfterForget) {
  std::atomic<int> lookups{0};
  ProxyCache cache([&](std::string_view url) {
    ++lookups;
    return url.find("via") != std::string_view::npos
               ? ProxyChoice::Through("http://127.0.0.1:" + std::to_string(lookups.load()))
               : ProxyChoice::Direct();
  });
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = cache.Choose("http://via:80", "http://via/download?file=" + std::to_string(i)).url;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& url : seen) EXPECT_EQ(url, seen[0]);
  const int after_burst = lookups.load();
  EXPECT_GE(after_burst, 1);
  EXPECT_EQ(cache.Choose("http://via:80", "http://via/x").url, seen[0]);
  EXPECT_EQ(cache.Choose("http://other:80", "http://other/x").kind, Kind::kDirect);
  EXPECT_EQ(lookups.load(), after_burst + 1);
  cache.Forget("http://via:80");
  EXPECT_NE(cache.Choose("http://via:80", "http://via/x").url, seen[0]);
  EXPECT_EQ(lookups.load(), after_burst + 2);
}

}  // namespace
}  // namespace qs::platform
