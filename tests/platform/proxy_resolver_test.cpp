#include "platform/proxy_resolver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/network_world.h"
#include "support/temp_dir.h"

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

// A session bus that takes connections and reads what it is sent, but never answers. It ends by
// itself after `life`, closing every connection.
class SilentBus {
 public:
  SilentBus(const std::string& path, std::chrono::milliseconds life) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      return;
    }
    thread_ = std::thread([this, life] { Serve(life); });
  }
  ~SilentBus() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  bool listening() const { return thread_.joinable(); }

 private:
  void Serve(std::chrono::milliseconds life) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    const auto end = std::chrono::steady_clock::now() + life;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = fds.size(); i-- > 1;) {
        char bytes[4096];
        if (fds[i].revents != 0 && read(fds[i].fd, bytes, sizeof bytes) <= 0) {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (fds[0].revents & POLLIN) {
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) fds.push_back({peer, POLLIN, 0});
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// In a fresh process (the desktop and its resolver are chosen once per process): a lookup with
// the desktop's settings on automatic, whose PAC helper sits behind a bus that never answers.
// Exits 0 when two lookups came back within the wait with the environment's choice, 2 when it
// came back with another choice, 3 when they came back only after the bus had gone.
[[noreturn]] void LookUpBehindSilentBus(const char* desktop) {
  int code = 1;
  {
    qs::testing::TempDir home;
    qs::testing::WriteFile(
        home / "config/glib-2.0/settings/keyfile",
        "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:9/p.pac'\n"
        "ignore-hosts=@as []\n");
    qs::testing::WriteFile(
        home / "config/kioslaverc",
        "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://127.0.0.1:9/p.pac\n");
    constexpr auto kBusLife = std::chrono::seconds(20);
    SilentBus bus((home / "bus").string(), kBusLife);
    if (!bus.listening()) std::_Exit(4);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CURRENT_DESKTOP", desktop, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "bus").string()).c_str(), 1);
    unsetenv("GIO_USE_PROXY_RESOLVER");
    const auto start = std::chrono::steady_clock::now();
    // The second lookup comes while the first may still hang behind the bus.
    const ProxyLookup lookup = DesktopProxyLookup(std::chrono::milliseconds(300));
    const ProxyChoice first = lookup("http://127.0.0.1:1/file");
    const ProxyChoice second = lookup("http://localhost:1/file");
    const auto took = std::chrono::steady_clock::now() - start;
    code = took >= kBusLife / 2                                                    ? 3
           : first.kind != Kind::kEnvironment || second.kind != Kind::kEnvironment ? 2
                                                                                   : 0;
  }
  // A lookup given up on may still be on its way out: no static destructors under it.
  std::_Exit(code);
}

// A session bus that accepts a connection and never answers must not hold up the start of a
// transfer: past a short wait the lookup answers as if no PAC answer came, and the environment
// decides. Both desktops' ways to the PAC helper are tried.
TEST(DesktopProxyLookupTest, ABusThatNeverAnswersCostsOnlyTheWait) {
  if (auto missing = qs::testing::MissingNetworkTool("desktop")) GTEST_SKIP() << *missing;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's D-Bus worker is opaque to ThreadSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LookUpBehindSilentBus("KDE"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(LookUpBehindSilentBus("GNOME"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qs::platform
