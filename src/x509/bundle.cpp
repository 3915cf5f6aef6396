#include "x509/bundle.h"

#include <algorithm>
#include <array>

#include "x509/der.h"

namespace vx::x509 {

namespace {

// ---- Name keys

// FNV-1a, 64 bits: cheap, and a collision only costs a root loaded in vain.
class KeyHash {
 public:
  void byte(std::uint8_t b) {
    h_ ^= b;
    h_ *= 0x100000001b3;
  }
  void bytes(ByteView b) {
    for (std::uint8_t c : b) byte(c);
  }
  NameKey value() const { return h_; }

 private:
  NameKey h_ = 0xcbf29ce484222325;
};

bool isAsciiSpace(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One byte of the UTF-8 text of a string value: OpenSSL's canonical form drops leading and
// trailing white space, folds runs of it into one space and lowers ASCII letters; dropping all
// of it keeps equal canonical forms equal.
void foldUtf8Byte(KeyHash& h, std::uint8_t c) {
  if (isAsciiSpace(c)) return;
  h.byte(c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c);
}

void foldCodePoint(KeyHash& h, std::uint32_t c) {
  if (c < 0x80) return foldUtf8Byte(h, static_cast<std::uint8_t>(c));
  std::array<std::uint8_t, 4> out{};
  std::size_t n = 0;
  if (c < 0x800) {
    out[n++] = static_cast<std::uint8_t>(0xc0 | c >> 6);
  } else {
    if (c < 0x10000) {
      out[n++] = static_cast<std::uint8_t>(0xe0 | c >> 12);
    } else {
      out[n++] = static_cast<std::uint8_t>(0xf0 | c >> 18);
      out[n++] = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3f));
    }
    out[n++] = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3f));
  }
  out[n++] = static_cast<std::uint8_t>(0x80 | (c & 0x3f));
  for (std::size_t i = 0; i < n; ++i) h.byte(out[i]);
}

// Code units of `width` bytes, big-endian: one byte per character (read as ISO 8859-1, as
// OpenSSL converts them), BMPString's two, UniversalString's four.
void foldCodeUnits(KeyHash& h, ByteView b, std::size_t width) {
  for (std::size_t i = 0; i + width <= b.size(); i += width) {
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < width; ++k) c = c << 8 | b[i + k];
    foldCodePoint(h, c);
  }
}

// A value's contribution: the string types that OpenSSL canonicalises by their UTF-8 text,
// any other type by its tag and bytes as they stand.
void hashValue(KeyHash& h, const der::Element& value) {
  switch (value.tag) {
    case der::kUtf8String:
      h.byte('u');
      for (std::uint8_t c : value.content) foldUtf8Byte(h, c);
      break;
    case der::kPrintableString:
    case der::kT61String:
    case der::kIa5String:
    case der::kVisibleString:
      h.byte('u');
      foldCodeUnits(h, value.content, 1);
      break;
    case der::kBmpString:
      h.byte('u');
      foldCodeUnits(h, value.content, 2);
      break;
    case der::kUniversalString:
      h.byte('u');
      foldCodeUnits(h, value.content, 4);
      break;
    default:
      h.byte(value.tag);
      h.bytes(value.content);
      break;
  }
  h.byte(0);  // separates the values' texts
}

// ---- DER, read without failure texts: the bundle index only needs to know whether.

// Tag and length of the element at the front of `in`, leaving `in` at its content, which need
// not be there yet (the text may have been decoded in part). Definite lengths of up to 4 bytes.
bool enter(Reader& in, std::uint8_t& tag, std::size_t& length) {
  std::uint8_t first = 0;
  if (!in.u8(tag) || (tag & 0x1f) == 0x1f || !in.u8(first)) return false;
  if (first < 0x80) {
    length = first;
    return true;
  }
  const std::size_t count = first & 0x7f;
  if (count == 0 || count > 4) return false;
  length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = 0;
    if (!in.u8(b)) return false;
    length = length << 8 | b;
  }
  return true;
}

// One whole element with the given tag (0: any): its tag, content and whole encoding.
bool element(Reader& in, std::uint8_t want, der::Element& out) {
  const ByteView start = in.rest();
  std::size_t length = 0;
  if (!enter(in, out.tag, length) || (want != 0 && out.tag != want) ||
      !in.bytes(length, out.content)) {
    return false;
  }
  out.encoding = start.first(start.size() - in.remaining());
  return true;
}

// ---- PEM blocks

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::array<std::string_view, 3> kCertificateLabels{"CERTIFICATE", "X509 CERTIFICATE",
                                                             "TRUSTED CERTIFICATE"};

// One line of the text, without its line break.
struct Line {
  std::string_view text;
  bool cr = false;   // it ended in CR LF
  std::size_t next;  // where the next line starts
};

Line lineAt(std::string_view text, std::size_t pos) {
  const std::size_t eol = text.find('\n', pos);
  Line line{text.substr(pos, (eol == std::string_view::npos ? text.size() : eol) - pos), false,
            eol == std::string_view::npos ? text.size() : eol + 1};
  if (!line.text.empty() && line.text.back() == '\r') {
    line.text.remove_suffix(1);
    line.cr = true;
  }
  return line;
}

constexpr std::int8_t kSkip = -2;  // a line break
constexpr std::array<std::int8_t, 256> kBase64 = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  t['\n'] = kSkip;
  t['\r'] = kSkip;
  return t;
}();

// The front of a block's DER, decoded from its base64 body as far as it is asked for; `size` is
// what the whole body holds.
class Prefix {
 public:
  Prefix(std::string_view body, std::size_t size) : body_(body), out_(size) {}

  // Decodes until at least n bytes are out or the padding or the body ends. False on any
  // character that is not base64 or a line break (a header line, for instance).
  bool extend(std::size_t n) {
    n = std::min(n, out_.size());
    while (done_ + 3 <= n && pos_ < body_.size()) {
      const unsigned char c = static_cast<unsigned char>(body_[pos_++]);
      const std::int8_t v = kBase64[c];
      if (v < 0) {
        if (v == kSkip) continue;
        if (c == '=') break;
        return false;
      }
      group_ = group_ << 6 | static_cast<std::uint32_t>(v);
      if (++count_ == 4) {
        out_[done_++] = static_cast<std::uint8_t>(group_ >> 16);
        out_[done_++] = static_cast<std::uint8_t>(group_ >> 8);
        out_[done_++] = static_cast<std::uint8_t>(group_);
        count_ = 0;
      }
    }
    return true;
  }

  ByteView bytes() const { return ByteView(out_).first(done_); }

  static constexpr std::size_t kFirstBytes = 320;

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
  std::uint32_t group_ = 0;
  int count_ = 0;
  Bytes out_;
  std::size_t done_ = 0;
};

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
//   signature, issuer, validity, subject, ... }, ... }     (RFC 5280 4.1)
// The encoded subject, read from a prefix of the certificate, and the certificate's whole size.
bool subjectOf(ByteView prefix, ByteView& subject, std::size_t& size) {
  Reader in(prefix);
  std::uint8_t tag = 0;
  std::size_t length = 0;
  if (!enter(in, tag, length) || tag != der::kSequence) return false;
  size = in.offset() + length;
  if (!enter(in, tag, length) || tag != der::kSequence) return false;
  der::Element e;
  if (!in.empty() && in.rest()[0] == der::contextTag(0, true) && !element(in, 0, e)) return false;
  for (int field = 0; field < 4; ++field) {
    if (!element(in, 0, e)) return false;
  }
  if (!element(in, der::kSequence, e)) return false;
  subject = e.encoding;
  return true;
}

// The entry of a block whose base64 body holds `size` bytes; the subject is most often within
// the first few hundred.
std::optional<BundleEntry> certificateEntry(std::string_view label, std::string_view body,
                                            std::size_t size) {
  Prefix der(body, size);
  ByteView subject;
  std::size_t certificateSize = 0;
  if (!der.extend(Prefix::kFirstBytes)) return std::nullopt;
  if (!subjectOf(der.bytes(), subject, certificateSize)) {
    if (!der.extend(size) || !subjectOf(der.bytes(), subject, certificateSize)) {
      return std::nullopt;
    }
  }
  // A trusted certificate carries OpenSSL's trust settings after the certificate.
  const bool trusted = label == "TRUSTED CERTIFICATE";
  if (trusted ? certificateSize > size : certificateSize != size) return std::nullopt;
  auto key = nameKey(subject);
  if (!key) return std::nullopt;
  return BundleEntry{*key, 0, 0};
}

// The block that begins with the line at `pos`, up to the end of its END line; nullopt when the
// block is not a certificate block of the expected form.
std::optional<BundleEntry> blockAt(std::string_view text, std::size_t pos) {
  const Line begin = lineAt(text, pos);
  if (begin.text.size() < kBegin.size() + kDashes.size() || !begin.text.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label =
      begin.text.substr(kBegin.size(), begin.text.size() - kBegin.size() - kDashes.size());
  if (std::find(kCertificateLabels.begin(), kCertificateLabels.end(), label) ==
      kCertificateLabels.end()) {
    return std::nullopt;
  }
  // The body: base64 lines up to the END line. Its size follows from its length less the line
  // breaks and the padding; a character other than base64 makes the size (or the decoding) fail.
  std::size_t chars = 0;
  std::size_t padding = 0;
  for (std::size_t at = begin.next; at < text.size();) {
    const Line line = lineAt(text, at);
    if (line.text.starts_with(kEnd)) {
      const std::string_view endLabel = line.text.substr(kEnd.size());
      if (!endLabel.starts_with(label) || endLabel.substr(label.size()) != kDashes || chars == 0 ||
          chars % 4 != 0 || padding > 2) {
        return std::nullopt;
      }
      const std::string_view body = text.substr(begin.next, at - begin.next);
      auto entry = certificateEntry(label, body, chars / 4 * 3 - padding);
      if (!entry) return std::nullopt;
      entry->begin = pos;
      entry->end = line.next;
      return entry;
    }
    chars += line.text.size();
    const std::size_t kept = line.text.find_last_not_of('=');
    padding = line.text.size() - (kept == std::string_view::npos ? 0 : kept + 1);
    at = line.next;
  }
  return std::nullopt;
}

}  // namespace

// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }   (RFC 5280 4.1.2.4)
std::optional<NameKey> nameKey(ByteView name) {
  Reader outer(name);
  der::Element sequence;
  if (!element(outer, der::kSequence, sequence) || !outer.empty()) return std::nullopt;
  KeyHash h;
  Reader rdns(sequence.content);
  while (!rdns.empty()) {
    der::Element set, atv, type, value;
    if (!element(rdns, der::kSet, set)) return std::nullopt;
    Reader rdn(set.content);
    // OpenSSL sorts the values of a multi-valued RDN in its canonical form; such names get no key.
    if (!element(rdn, der::kSequence, atv) || !rdn.empty()) return std::nullopt;
    Reader fields(atv.content);
    if (!element(fields, der::kOid, type) || !element(fields, 0, value) || !fields.empty()) {
      return std::nullopt;
    }
    h.bytes(type.content);
    hashValue(h, value);
  }
  return h.value();
}

std::optional<std::vector<BundleEntry>> indexBundle(std::string_view text) {
  std::vector<BundleEntry> entries;
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    // Like OpenSSL's reader, only a line that starts with the marker begins a block.
    if (pos != 0 && text[pos - 1] != '\n') {
      pos += kBegin.size();
      continue;
    }
    auto entry = blockAt(text, pos);
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
    pos = entry->end;
  }
  return entries;
}

}  // namespace vx::x509
