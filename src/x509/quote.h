// Quoting of untrusted text for failure messages.
#pragma once

#include <string>
#include <string_view>

namespace vx::x509 {

// `s` between double quotes, with '"' and '\' escaped by a backslash, control characters as
// \a \b \f \n \r \t \v or \xNN, other non-printable characters as \uNNNN or \UNNNNNNNN, and bytes
// that are not part of valid UTF-8 as \xNN.
std::string quote(std::string_view s);

}  // namespace vx::x509
