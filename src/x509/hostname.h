// Matching a server certificate against the server name, and the text of a mismatch.
#pragma once

#include <string>
#include <string_view>

#include "x509/certificate.h"

namespace vx::x509 {

// Whether the leaf is valid for host, the server name exactly as typed (case, trailing dot and
// brackets kept). An IPv4 or bracket-less IPv6 literal is compared against the IP addresses of
// the subject alternative names; any other name against the DNS names (RFC 6125 section 6.4).
bool validForHost(const Certificate& leaf, std::string_view host);

// The failure text for a leaf that validForHost rejected: the names the leaf is valid for (its IP
// addresses, DNS names or common name) and the host it was wanted for.
std::string hostMismatchText(const Certificate& leaf, std::string_view host);

}  // namespace vx::x509
