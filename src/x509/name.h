// Distinguished names (RFC 5280 4.1.2.4): structure checks and the subject's common name.
#pragma once

#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::x509 {

// Walks the content of a Name SEQUENCE and returns its common name (OID 2.5.4.3) as UTF-8: the
// last such attribute holding a directory string, "" when there is none. Fails on a DER fault
// and on a common name whose string is not valid for its type.
Result<std::string> parseName(ByteView content);

}  // namespace vx::x509
