#include "net/lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "net/sockaddr.h"

namespace vx::net {

namespace {

struct FreeAddrInfo {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::vector<IpAddress> addressesOf(const addrinfo* list) {
  std::vector<IpAddress> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) continue;
    if (auto endpoint = endpointOf(ai->ai_addr, ai->ai_addrlen)) out.push_back(endpoint->ip);
  }
  return out;
}

}  // namespace

Error lookupFailure(std::string_view host, int code, int savedErrno) {
  const std::string prefix = "lookup " + std::string(host) + ": ";
  // EAI_NODATA (a name with no address) is reported like a name that does not exist, as
  // getaddrinfo does on systems that fold the two into one code.
  if (code == EAI_NONAME || code == EAI_NODATA) return fail(prefix + "no such host");
  const char* description = code == EAI_SYSTEM ? std::strerror(savedErrno) : gai_strerror(code);
  return fail(prefix + "getaddrinfo: " + description);
}

Result<std::vector<IpAddress>> lookupHost(std::string_view host) {
  const std::string name(host);
  // getaddrinfo reads a C string; a name with a NUL byte in it names no host.
  if (name.find('\0') != std::string::npos) return lookupFailure(host, EAI_NONAME, 0);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  errno = 0;
  const int code = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
  if (code != 0) return lookupFailure(host, code, errno);
  const std::unique_ptr<addrinfo, FreeAddrInfo> list(raw);
  auto addresses = addressesOf(list.get());
  if (addresses.empty()) {
    return fail("address " + name + ": no suitable address found");
  }
  return addresses;
}

}  // namespace vx::net
