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

// The whole content of a file, read into a buffer of its size.
class FileText {
 public:
  // False when the file cannot be opened or read.
  bool read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // One byte more than a regular file holds, so that the read which finds its end needs none.
    std::size_t capacity = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                               ? static_cast<std::size_t>(info.st_size) + 1
                               : std::size_t{1} << 16;
    data_ = std::make_unique_for_overwrite<char[]>(capacity);
    bool ok = true;
    for (;;) {
      if (size_ == capacity) {
        auto bigger = std::make_unique_for_overwrite<char[]>(2 * capacity);
        std::copy_n(data_.get(), size_, bigger.get());
        data_ = std::move(bigger);
        capacity *= 2;
      }
      const ssize_t n = ::read(fd, data_.get() + size_, capacity - size_);
      if (n > 0) {
        size_ += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ok = n == 0;
        break;
      }
    }
    ::close(fd);
    return ok;
  }

  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// The certificate file behind the first lookup of the store: indexed by subject on the first
// question, its blocks decoded as questions name them.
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
  void index(X509_LOOKUP* lookup) {
    indexed_ = true;
    // A file that cannot be read adds nothing, as it does to OpenSSL's file lookup.
    if (!text_.read(path_)) {
      whole_ = true;
      return;
    }
    auto entries = indexBundle(text_.view());
    if (!entries) return loadWhole(lookup);
    entries_ = std::move(*entries);
    loaded_.assign(entries_.size(), false);
  }

  // OpenSSL's own loader, for a file or a name that the index does not handle.
  void loadWhole(X509_LOOKUP* lookup) {
    whole_ = true;
    text_ = FileText();
    X509_load_cert_crl_file(lookup, path_.c_str(), X509_FILETYPE_PEM);
  }

  static std::optional<NameKey> keyOf(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    if (X509_NAME_get0_der(name, &der, &length) != 1) return std::nullopt;
    return nameKey(ByteView(der, length));
  }

  // One block through OpenSSL's PEM reader, which also reads a trusted certificate's settings.
  void addBlock(X509_STORE* store, const BundleEntry& entry) const {
    BIO* bio = BIO_new_mem_buf(text_.view().data() + entry.begin,
                               static_cast<int>(entry.end - entry.begin));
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
  bool indexed_ = false;
  bool whole_ = false;  // loaded by OpenSSL's loader, or nothing to load
  FileText text_;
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
