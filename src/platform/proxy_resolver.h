// Which proxy a request goes through, as the desktop's proxy configuration says.
//
// The desktop answers per URL (its settings may be manual, automatic with a PAC script, or
// none; it keeps a list of hosts that go direct), so every request asks for its own URL. An
// answer can be slow to come (a PAC script runs in a helper over the session bus), so a
// session keeps the answers per scheme, host and port for its life, and forgets one when a
// request could not reach the proxy it named: only then may the answer have changed.
//
// Where the desktop leaves the choice to the environment (no desktop settings, or a desktop
// whose resolution reads the environment itself), the choice is kEnvironment and the HTTP
// client applies http_proxy, https_proxy/HTTPS_PROXY and no_proxy itself.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qs::platform {

struct ProxyChoice {
  enum class Kind {
    kEnvironment,  // the environment's variables decide
    kDirect,       // no proxy
    kProxy,        // through `url`
  };
  Kind kind = Kind::kEnvironment;
  // scheme://host:port of the proxy, without credentials: http, https, socks4, socks4a,
  // socks5h.
  std::string url;
  // Credentials of the proxy setting; both empty when it has none.
  std::string user;
  std::string password;

  static ProxyChoice Direct() {
    ProxyChoice choice;
    choice.kind = Kind::kDirect;
    return choice;
  }
  static ProxyChoice Through(std::string url) {
    ProxyChoice choice;
    choice.kind = Kind::kProxy;
    choice.url = std::move(url);
    return choice;
  }

  bool has_credentials() const { return !user.empty() || !password.empty(); }
  // For people (qsft -v): where requests go, and with which user, never the password.
  std::string Describe() const;
};

// One answer of the desktop's resolution: "direct://", or a proxy URI whose credentials are
// percent-encoded ("http://alice:p%40ss@127.0.0.1:3128"). Nothing for a kind of proxy the
// HTTP client cannot use, or for a malformed answer.
std::optional<ProxyChoice> ParseProxyAnswer(std::string_view answer);

// Asks the desktop for the choice for an absolute URL; blocking, callable from any thread.
using ProxyLookup = std::function<ProxyChoice(std::string_view url)>;

// How long a lookup waits for the desktop's answer. A PAC script's answer comes from a helper
// over the session bus within milliseconds; a bus that takes the connection and never answers
// must not hold up the start of a transfer for longer than this.
inline constexpr std::chrono::milliseconds kDesktopProxyWait{5000};

// The desktop's own resolution (GIO's default proxy resolver, or KDE Plasma's settings; see
// proxy_resolver_gio.cpp). An answer that has not come within `wait` is given up on and the
// environment decides, as when the desktop's PAC helper cannot be reached at all.
ProxyLookup DesktopProxyLookup(std::chrono::milliseconds wait = kDesktopProxyWait);

// The answers of one session, by origin ("scheme://host:port"). Thread-safe; the lookup runs
// outside the lock, so that a slow answer for one origin does not hold up another.
class ProxyCache {
 public:
  explicit ProxyCache(ProxyLookup lookup) : lookup_(std::move(lookup)) {}

  // The choice for `url`, whose origin is `origin`: the kept answer, or a new one.
  ProxyChoice Choose(const std::string& origin, std::string_view url);
  // The proxy named for `origin` could not be reached: ask again next time.
  void Forget(const std::string& origin);

 private:
  const ProxyLookup lookup_;
  std::mutex mutex_;
  std::map<std::string, ProxyChoice> answers_;
};

}  // namespace qs::platform
