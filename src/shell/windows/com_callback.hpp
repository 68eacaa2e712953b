#pragma once
// WebView2 reports completions and events through small COM handler objects
// with one Invoke method. MinGW has no WRL, so this is the one helper that
// turns a callable into such a handler.

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <utility>

namespace sorvik {

// A handler of `Interface`, whose IID is `interface_id`, running `function`
// for each Invoke. Made with a count of one reference, which the caller hands
// on (the web view takes its own).
template <class Interface, const IID& interface_id, class Function, class... Arguments>
class ComCallback final : public Interface {
 public:
  explicit ComCallback(Function function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return function_(arguments...); }

 private:
  Function function_;
  std::atomic<ULONG> references_{1};
};

// Owns one reference to a COM object.
template <class Interface>
class ComPointer {
 public:
  ComPointer() = default;
  // Takes over a reference the caller already holds.
  explicit ComPointer(Interface* held) : pointer_(held) {}
  ComPointer(const ComPointer& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPointer& operator=(ComPointer other) {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For calls that hand out a new reference.
  Interface** put() {
    *this = ComPointer();
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace sorvik

namespace sorvik {
namespace detail {
template <class Interface, const IID& interface_id, class Function, class Class, class... Arguments>
ComPointer<Interface> make_com_callback(Function function, HRESULT (STDMETHODCALLTYPE Class::*)(Arguments...)) {
  return ComPointer<Interface>(new ComCallback<Interface, interface_id, Function, Arguments...>(std::move(function)));
}
}  // namespace detail

// A handler of `Interface` whose Invoke runs `function` with the same
// arguments, for example
//   com_callback<ICoreWebView2NavigationStartingEventHandler,
//                IID_ICoreWebView2NavigationStartingEventHandler>([](auto* view, auto* args) { ... });
template <class Interface, const IID& interface_id, class Function>
ComPointer<Interface> com_callback(Function function) {
  return detail::make_com_callback<Interface, interface_id>(std::move(function), &Interface::Invoke);
}

}  // namespace sorvik
