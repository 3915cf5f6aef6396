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

// The byte that one byte of a value's UTF-8 text contributes: OpenSSL's canonical form drops
// leading and trailing white space, folds runs of it into one space and lowers ASCII letters;
// dropping all of it (0 here) keeps equal canonical forms equal.
constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = 0;
  return t;
}();

void foldUtf8Byte(KeyHash& h, std::uint8_t c) {
  if (const std::uint8_t folded = kFold[c]) h.byte(folded);
}

inline void foldCodePoint(KeyHash& h, std::uint32_t c) {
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

// Code units of `width` bytes, big-endian: BMPString's two, UniversalString's four. (The other
// string types are read one byte per character, as ISO 8859-1, as OpenSSL converts them.)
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
      for (std::uint8_t c : value.content) foldCodePoint(h, c);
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
  ByteView header;
  if (!in.bytes(2, header) || (header[0] & 0x1f) == 0x1f) return false;
  tag = header[0];
  if (header[1] < 0x80) {
    length = header[1];
    return true;
  }
  ByteView octets;
  const std::size_t count = header[1] & 0x7f;
  if (count == 0 || count > 4 || !in.bytes(count, octets)) return false;
  length = 0;
  for (std::uint8_t b : octets) length = length << 8 | b;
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
constexpr std::string_view kEndLine = "\n-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::array<std::string_view, 3> kCertificateLabels{"CERTIFICATE", "X509 CERTIFICATE",
                                                             "TRUSTED CERTIFICATE"};

// One line of the text, without its line break.
struct Line {
  std::string_view text;
  std::size_t next;  // where the next line starts
};

Line lineAt(std::string_view text, std::size_t pos) {
  const std::size_t eol = text.find('\n', pos);
  Line line{text.substr(pos, (eol == std::string_view::npos ? text.size() : eol) - pos),
            eol == std::string_view::npos ? text.size() : eol + 1};
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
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

// The front of a block's DER, decoded from its base64 body as far as it is asked for, into a
// buffer that serves one block after the other.
class Prefix {
 public:
  Prefix(std::string_view body, Bytes& buffer) : body_(body), out_(buffer) {}

  // Decodes until at least n bytes are out or the padding or the body ends. False on any
  // character that is not base64 or a line break (a header line, for instance).
  bool extend(std::size_t n) {
    if (out_.size() < n + 3) out_.resize(n + 3);
    while (done_ < n && pos_ < body_.size()) {
      if (count_ == 0) decodeGroups(n);
      if (done_ >= n || pos_ >= body_.size()) break;
      const unsigned char c = static_cast<unsigned char>(body_[pos_]);
      const std::int8_t v = kBase64[c];
      if (v == kSkip) {
        ++pos_;
        continue;
      }
      if (c == '=') break;
      if (v < 0) return false;
      ++pos_;
      group_ = group_ << 6 | static_cast<std::uint32_t>(v);
      if (++count_ == 4) {
        put(group_);
        group_ = 0;
        count_ = 0;
      }
    }
    return true;
  }

  ByteView bytes() const { return ByteView(out_).first(done_); }

 private:
  // Whole groups of four characters, the common case, until one holds something else.
  void decodeGroups(std::size_t n) {
    while (done_ < n && pos_ + 4 <= body_.size()) {
      const int a = kBase64[static_cast<unsigned char>(body_[pos_])];
      const int b = kBase64[static_cast<unsigned char>(body_[pos_ + 1])];
      const int c = kBase64[static_cast<unsigned char>(body_[pos_ + 2])];
      const int d = kBase64[static_cast<unsigned char>(body_[pos_ + 3])];
      if ((a | b | c | d) < 0) return;
      put(static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d));
      pos_ += 4;
    }
  }

  void put(std::uint32_t group) {
    out_[done_] = static_cast<std::uint8_t>(group >> 16);
    out_[done_ + 1] = static_cast<std::uint8_t>(group >> 8);
    out_[done_ + 2] = static_cast<std::uint8_t>(group);
    done_ += 3;
  }

  std::string_view body_;
  std::size_t pos_ = 0;
  std::uint32_t group_ = 0;
  int count_ = 0;
  Bytes& out_;
  std::size_t done_ = 0;
};

// The longest header of an element here: tag, length octet, four length bytes.
constexpr std::size_t kMaxHeader = 6;

// Most subjects of the roots in circulation end within the first 320 bytes of the certificate.
constexpr std::size_t kTypicalSubjectEnd = 320;

enum class Walk { found, more, malformed };

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
//   signature, issuer, validity, subject, ... }, ... }     (RFC 5280 4.1)
// Finds the encoded subject in a prefix of the certificate by the headers of the fields before
// it, and the certificate's whole size. When the prefix is too short, `need` is the length that
// takes the walk a step further.
Walk subjectOf(ByteView prefix, ByteView& subject, std::size_t& size, std::size_t& need) {
  std::size_t pos = 0;
  std::uint8_t tag = 0;
  std::size_t length = 0;
  std::size_t content = 0;
  // The header of the element at pos.
  auto next = [&] {
    Reader in(prefix.subspan(std::min(pos, prefix.size())));
    if (enter(in, tag, length)) {
      content = pos + in.offset();
      return Walk::found;
    }
    need = pos + kMaxHeader;
    return prefix.size() < need ? Walk::more : Walk::malformed;
  };
  Walk w = next();
  if (w != Walk::found) return w;
  if (tag != der::kSequence) return Walk::malformed;
  size = content + length;
  pos = content;
  if ((w = next()) != Walk::found) return w;
  if (tag != der::kSequence) return Walk::malformed;
  pos = content;
  if ((w = next()) != Walk::found) return w;
  if (tag == der::contextTag(0, true)) {  // the version
    pos = content + length;
    if ((w = next()) != Walk::found) return w;
  }
  for (int field = 0; field < 4; ++field) {  // serial number, signature, issuer, validity
    pos = content + length;
    if ((w = next()) != Walk::found) return w;
  }
  if (tag != der::kSequence) return Walk::malformed;
  if (prefix.size() < content + length) {
    need = content + length;
    return Walk::more;
  }
  subject = prefix.subspan(pos, content + length - pos);
  return Walk::found;
}

// Decodes only as much of the body as the walk to the subject needs: at first what holds most
// subjects, then at least twice as much each time.
std::optional<ByteView> findSubject(Prefix& der, std::size_t& certificateSize) {
  std::size_t need = kTypicalSubjectEnd;
  ByteView subject;
  for (std::size_t available = 0;;) {
    if (!der.extend(std::max(need, 2 * available))) return std::nullopt;
    if (der.bytes().size() <= available) return std::nullopt;  // the body ended
    available = der.bytes().size();
    switch (subjectOf(der.bytes(), subject, certificateSize, need)) {
      case Walk::found:
        return subject;
      case Walk::malformed:
        return std::nullopt;
      case Walk::more:
        break;
    }
  }
}

// The entry of a block whose base64 body holds `size` bytes.
std::optional<BundleEntry> certificateEntry(std::string_view label, std::string_view body,
                                            std::size_t size, Bytes& buffer) {
  Prefix der(body, buffer);
  std::size_t certificateSize = 0;
  const std::optional<ByteView> subject = findSubject(der, certificateSize);
  if (!subject) return std::nullopt;
  // A trusted certificate carries OpenSSL's trust settings after the certificate.
  const bool trusted = label == "TRUSTED CERTIFICATE";
  if (trusted ? certificateSize > size : certificateSize != size) return std::nullopt;
  auto key = nameKey(*subject);
  if (!key) return std::nullopt;
  return BundleEntry{*key, 0, 0};
}

// The number of bytes that a base64 body encodes, from its length less its line breaks (LF or
// CR LF) and its padding; nullopt when that is no length of base64. Any other character in it
// makes the size, or the decoding, fail later.
std::optional<std::size_t> decodedSize(std::string_view body) {
  std::size_t breaks = 0;
  for (std::size_t at = 0; (at = body.find('\n', at)) != std::string_view::npos; ++at) {
    breaks += at > 0 && body[at - 1] == '\r' ? 2 : 1;
  }
  const std::size_t chars = body.size() - breaks;
  std::size_t padding = 0;
  for (auto it = body.rbegin(); it != body.rend() && padding < 3; ++it) {
    if (*it == '=') {
      ++padding;
    } else if (*it != '\n' && *it != '\r') {
      break;
    }
  }
  if (chars == 0 || chars % 4 != 0 || padding > 2) return std::nullopt;
  return chars / 4 * 3 - padding;
}

// The block that begins with the line at `pos`, up to the end of its END line; nullopt when the
// block is not a certificate block of the expected form.
std::optional<BundleEntry> blockAt(std::string_view text, std::size_t pos, Bytes& buffer) {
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
  // The body runs to the first line that begins with the END marker ('-' is no base64).
  const std::size_t endAt = text.find(kEndLine, begin.next - 1);
  if (endAt == std::string_view::npos) return std::nullopt;
  const Line end = lineAt(text, endAt + 1);
  if (end.text.size() != kEnd.size() + label.size() + kDashes.size() ||
      end.text.substr(kEnd.size(), label.size()) != label || !end.text.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(begin.next, endAt + 1 - begin.next);
  const std::optional<std::size_t> size = decodedSize(body);
  if (!size) return std::nullopt;
  auto entry = certificateEntry(label, body, *size, buffer);
  if (!entry) return std::nullopt;
  entry->begin = pos;
  entry->end = end.next;
  return entry;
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

std::optional<std::size_t> indexWindow(std::string_view window, std::size_t base, bool last,
                                       std::vector<BundleEntry>& entries) {
  // Unless the window is the file's last, it is read up to the end of its last END line.
  std::string_view text = window;
  if (!last) {
    const std::size_t end = window.rfind(kEndLine);
    const std::size_t eol = end == std::string_view::npos ? end : window.find('\n', end + 1);
    text = eol == std::string_view::npos ? std::string_view() : window.substr(0, eol + 1);
  }
  Bytes buffer;
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    // Like OpenSSL's reader, only a line that starts with the marker begins a block.
    if (pos != 0 && text[pos - 1] != '\n') {
      pos += kBegin.size();
      continue;
    }
    auto entry = blockAt(text, pos, buffer);
    if (!entry) return std::nullopt;
    entry->begin += base;
    entry->end += base;
    entries.push_back(*entry);
    pos = entry->end - base;
  }
  return text.size();
}

std::optional<std::vector<BundleEntry>> indexBundle(std::string_view text) {
  std::vector<BundleEntry> entries;
  if (!indexWindow(text, 0, true, entries)) return std::nullopt;
  return entries;
}

}  // namespace vx::x509
