#pragma once
// A move-only callable holder. (UniqueFunction of this compiler's library mismanages
// moved-from lambdas with captures, so the SSH layer carries its own small one.)
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace quarn::ssh {

template <class Signature>
class UniqueFunction;

template <class R, class... A>
class UniqueFunction<R(A...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
  UniqueFunction(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(std::nullptr_t) {
    impl_.reset();
    return *this;
  }

  R operator()(A... args) { return impl_->call(std::forward<A>(args)...); }
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(A... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& fn) : f(std::move(fn)) {}
    R call(A... args) override { return f(std::forward<A>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace quarn::ssh
