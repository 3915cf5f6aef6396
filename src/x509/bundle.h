// An index of a PEM certificate bundle by subject, read without decoding the certificates, so
// that a trust store can load only the roots whose subject a path might need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace vx::x509 {

// A key of a distinguished name that is equal for every two names that OpenSSL's name comparison
// (X509_NAME_cmp, over its canonical encoding) finds equal; unequal names may share a key.
using NameKey = std::uint64_t;

// One certificate block of the bundle: its text from "-----BEGIN" to the end of its END line,
// and the key of the certificate's subject.
struct BundleEntry {
  NameKey subject = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The key of an encoded Name. nullopt for a name with a multi-valued RDN or one that does not
// decode.
std::optional<NameKey> nameKey(ByteView name);

// The certificate blocks of a PEM bundle in file order. nullopt when the text holds anything
// else that OpenSSL's bundle loader would read or refuse: another kind of PEM block (a CRL, a
// key), a block with headers or broken base64, a block that is not one DER element of the size
// its text gives, or a subject without a key.
std::optional<std::vector<BundleEntry>> indexBundle(std::string_view text);

// The same over a file read window by window: indexes the blocks of `window`, which holds the
// file from byte `base` on, and appends their entries (offsets in the file). Unless `last` (the
// window reaches the end of the file), only the text up to the window's last END line is read.
// Returns how many bytes of the window were read; nullopt as indexBundle.
std::optional<std::size_t> indexWindow(std::string_view window, std::size_t base, bool last,
                                       std::vector<BundleEntry>& entries);

}  // namespace vx::x509
