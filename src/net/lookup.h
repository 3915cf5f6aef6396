// Name resolution through the system's getaddrinfo.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/ip.h"

namespace vx::net {

// Asks getaddrinfo once for `host` as typed (any family, stream sockets, no flags) and returns
// its answers in its order, duplicates kept. Fails with "lookup HOST: no such host",
// "lookup HOST: getaddrinfo: ..." or "address HOST: no suitable address found".
Result<std::vector<IpAddress>> lookupHost(std::string_view host);

// The failure for getaddrinfo's code `code` (`savedErrno`: errno after an EAI_SYSTEM failure).
// EAI_NONAME and EAI_NODATA mean the host does not exist.
Error lookupFailure(std::string_view host, int code, int savedErrno);

}  // namespace vx::net
