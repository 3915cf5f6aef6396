/*
 * Reads one AlgorithmIdentifier: it enters the SEQUENCE, requires an OID first and turns it into
 * dotted text, then takes any single following element whole as the parameters and fails if
 * anything else follows.
 */
#include "x509/algorithm.h"

namespace vx::x509 {

// AlgorithmIdentifier  ::=  SEQUENCE  {
//      algorithm               OBJECT IDENTIFIER,
//      parameters              ANY DEFINED BY algorithm OPTIONAL  }
Result<AlgorithmIdentifier> readAlgorithm(Reader& in) {
  auto seq = der::readTagged(in, der::kSequence);
  if (!seq.ok()) return std::move(seq).error();
  Reader fields(seq->content);
  auto oid = der::readTagged(fields, der::kOid);
  if (!oid.ok()) return std::move(oid).error();
  AlgorithmIdentifier alg;
  auto text = der::oidText(oid->content);
  if (!text.ok()) return std::move(text).error();
  alg.oid = std::move(*text);
  // Without parameters, alg.parameters keeps its default, absent value.
  if (!fields.empty()) {
    auto params = der::readElement(fields);
    if (!params.ok()) return std::move(params).error();
    alg.parameters = *params;
  }
  VX_TRY(der::expectEnd(fields));
  return alg;
}

}  // namespace vx::x509
