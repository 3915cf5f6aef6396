// Certificate extensions (RFC 5280 4.2) that the verification and the host-name text use.
#pragma once

#include "common/bytes.h"
#include "common/result.h"
#include "x509/certificate.h"

namespace vx::x509 {

// Decodes the content of the [3] EXPLICIT extensions field into `cert`: subject alternative
// names, extended key usage, basic constraints and key usage; other extensions are skipped.
// Fails on a DER fault, a duplicate extension, or a malformed value of the four.
Status parseExtensions(ByteView content, Certificate& cert);

}  // namespace vx::x509
