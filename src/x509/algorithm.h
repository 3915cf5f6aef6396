// AlgorithmIdentifier (RFC 5280 4.1.1.2), shared by the signature fields and the public key.
#pragma once

#include <string>

#include "common/bytes.h"
#include "common/result.h"
#include "x509/der.h"

namespace vx::x509 {

struct AlgorithmIdentifier {
  std::string oid;          // dotted
  der::Element parameters;  // absent (tag 0) when the encoding has none
};

// Reads an AlgorithmIdentifier SEQUENCE from `in`; fails on a DER fault or trailing elements.
Result<AlgorithmIdentifier> readAlgorithm(Reader& in);

}  // namespace vx::x509
