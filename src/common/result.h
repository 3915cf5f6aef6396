// Failures as values: the exact text the user reads and, in the TLS layer, the alert to send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vx {

// A failure: the text printed for the user, and the TLS alert that the handshake sends for it
// (none for failures of the network, of the peer's own alerts, or before any record was sent).
struct Error {
  std::string text;
  std::optional<std::uint8_t> alert;
};

inline Error fail(std::string text, std::optional<std::uint8_t> alert = std::nullopt) {
  return Error{std::move(text), alert};
}

// A value or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success or a failure, with no value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace vx

// Returns the failure of a Status or Result expression from the enclosing function.
#define VX_TRY(expr)                                 \
  do {                                               \
    auto vx_try_result_ = (expr);                    \
    if (!vx_try_result_.ok()) {                      \
      return std::move(vx_try_result_).error();      \
    }                                                \
  } while (0)
