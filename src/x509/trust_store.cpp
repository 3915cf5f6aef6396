#include "x509/trust_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x509/bundle.h"

namespace vx::x509 {

namespace {

// An open file, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads up to n bytes at the file's current offset, or at `offset`; -1 on an error.
ssize_t readSome(int fd, char* out, std::size_t n, std::optional<off_t> offset = std::nullopt) {
  for (;;) {
    const ssize_t got = offset ? ::pread(fd, out, n, *offset) : ::read(fd, out, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The certificate file behind the first lookup of the store: indexed by subject on the first
// question, window by window, its blocks read again and decoded as questions name them. A small
// window that is reused costs less than a buffer of the file's size, whose every page the
// system would have to supply afresh.
class Bundle {
 public:
  explicit Bundle(std::string path) : path_(std::move(path)) {}

  // Adds to the store every certificate of the file whose subject may be `name`.
  void load(X509_LOOKUP* lookup, const X509_NAME* name) {
    if (!indexed_) index(lookup);
    if (whole_) return;
    const std::optional<NameKey> key = keyOf(name);
    if (!key) return loadWhole(lookup);
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].subject == *key && !loaded_[i]) {
        loaded_[i] = true;
        addBlock(store, entries_[i]);
      }
    }
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 14;

  void index(X509_LOOKUP* lookup) {
    indexed_ = true;
    file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // A file that cannot be opened adds nothing, as it does to OpenSSL's file lookup; one that
    // cannot be read twice (not a regular file) is OpenSSL's loader's to read.
    if (file_.get() < 0) {
      whole_ = true;
      return;
    }
    if (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode) || !indexFile()) {
      loadWhole(lookup);
    }
    loaded_.assign(entries_.size(), false);
  }

  // False when the file does not read, or the index does not handle it.
  bool indexFile() {
    std::size_t capacity = kWindow;
    auto window = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t kept = 0;  // unread text carried over from the last window
    std::size_t base = 0;  // the file offset of the window's first byte
    for (;;) {
      const ssize_t got = readSome(file_.get(), window.get() + kept, capacity - kept);
      if (got < 0) return false;
      const std::size_t size = kept + static_cast<std::size_t>(got);
      const bool last = got == 0;
      const auto read = indexWindow(std::string_view(window.get(), size), base, last, entries_);
      if (!read) return false;
      if (last) return true;
      std::copy(window.get() + *read, window.get() + size, window.get());
      kept = size - *read;
      base += *read;
      if (kept == capacity) {  // a block longer than the window
        auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
        std::copy_n(window.get(), kept, larger.get());
        window = std::move(larger);
        capacity *= 2;
      }
    }
  }

  // OpenSSL's own loader, for a file or a name that the index does not handle.
  void loadWhole(X509_LOOKUP* lookup) {
    whole_ = true;
    entries_.clear();
    X509_load_cert_crl_file(lookup, path_.c_str(), X509_FILETYPE_PEM);
  }

  static std::optional<NameKey> keyOf(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    if (X509_NAME_get0_der(name, &der, &length) != 1) return std::nullopt;
    return nameKey(ByteView(der, length));
  }

  // One block, read again, through OpenSSL's PEM reader, which also reads a trusted
  // certificate's settings.
  void addBlock(X509_STORE* store, const BundleEntry& entry) const {
    std::string text(entry.end - entry.begin, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = readSome(file_.get(), text.data() + done, text.size() - done,
                                   static_cast<off_t>(entry.begin + done));
      if (got <= 0) return;
      done += static_cast<std::size_t>(got);
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return;
    STACK_OF(X509_INFO)* infos =
        PEM_X509_INFO_read_bio(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      if (X509* cert = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store, cert);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }

  std::string path_;
  Descriptor file_;
  bool indexed_ = false;
  bool whole_ = false;  // loaded by OpenSSL's loader, or nothing to load
  std::vector<BundleEntry> entries_;
  std::vector<bool> loaded_;
};

Bundle* bundleOf(X509_LOOKUP* lookup) {
  return static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
}

// Answers like the other lookups: the first certificate of the store with that subject, once
// the file's candidates are in.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  Bundle* bundle = bundleOf(lookup);
  if (type != X509_LU_X509 || bundle == nullptr) return 0;
  bundle->load(lookup, name);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  X509* cert = found != nullptr ? X509_OBJECT_get0_X509(found) : nullptr;
  X509_STORE_unlock(store);
  // The caller takes a reference of its own to what is returned.
  if (cert == nullptr || X509_OBJECT_set1_X509(ret, cert) != 1) return 0;
  X509_free(cert);
  return 1;
}

void freeBundle(X509_LOOKUP* lookup) {
  delete bundleOf(lookup);
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// Registers the default store URI with the store-URI lookup that follows it, the first time the
// lookups before it have not found a subject. X509_STORE_set_default_paths registers it at once,
// and that opens the URI (the certificate directory) through OSSL_STORE only to check it, a cost
// most probes never need: the store-URI lookup is asked only when the file and the hashed
// directory both fail.
int armStoreUris(X509_LOOKUP* lookup, X509_LOOKUP_TYPE, const X509_NAME*, X509_OBJECT*) {
  if (auto* uris = static_cast<X509_LOOKUP*>(X509_LOOKUP_get_method_data(lookup))) {
    X509_LOOKUP_set_method_data(lookup, nullptr);
    ERR_set_mark();
    X509_LOOKUP_add_store(uris, nullptr);
    ERR_pop_to_mark();
  }
  return 0;
}

X509_LOOKUP_METHOD* makeMethod(const char* name, X509_LOOKUP_get_by_subject_fn bySubject,
                               void (*free)(X509_LOOKUP*)) {
  X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new(name);
  if (m != nullptr) {
    X509_LOOKUP_meth_set_get_by_subject(m, bySubject);
    if (free != nullptr) X509_LOOKUP_meth_set_free(m, free);
  }
  return m;
}

// The lookup methods, made once and kept for the life of the process.
X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* const method =
      makeMethod("certificate file, by subject", bySubject, freeBundle);
  return method;
}

X509_LOOKUP_METHOD* armingMethod() {
  static X509_LOOKUP_METHOD* const method =
      makeMethod("default store URI, when first needed", armStoreUris, nullptr);
  return method;
}

// The failing call and libcrypto's description of its error, as the validator's failures read.
Error storeFailure(const char* call) {
  std::string text = std::string(call) + " failed";
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string(": ") + buffer;
  }
  ERR_clear_error();
  return fail(std::move(text));
}

// SSL_CERT_FILE, or the default file; read as OpenSSL reads it (not when set-user-ID).
std::string certificateFile() {
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  return file != nullptr ? file : X509_get_default_cert_file();
}

}  // namespace

Result<TrustStore> systemTrustStore() {
  TrustStore store(X509_STORE_new());
  if (!store) return storeFailure("X509_STORE_new");
  X509_LOOKUP_METHOD* bundle = bundleMethod();
  X509_LOOKUP_METHOD* arming = armingMethod();
  X509_LOOKUP* file = bundle != nullptr ? X509_STORE_add_lookup(store.get(), bundle) : nullptr;
  X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
  X509_LOOKUP* arm = arming != nullptr ? X509_STORE_add_lookup(store.get(), arming) : nullptr;
  X509_LOOKUP* uris = X509_STORE_add_lookup(store.get(), X509_LOOKUP_store());
  if (file == nullptr || dir == nullptr || arm == nullptr || uris == nullptr) {
    return storeFailure("X509_STORE_add_lookup");
  }
  X509_LOOKUP_set_method_data(file, new Bundle(certificateFile()));
  // A directory that cannot be used is no failure, as with the default paths.
  X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
  X509_LOOKUP_set_method_data(arm, uris);
  ERR_clear_error();
  return store;
}

}  // namespace vx::x509
