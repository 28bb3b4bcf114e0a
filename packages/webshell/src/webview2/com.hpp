#pragma once
// Small COM helpers for the WebView2 backend: an owning interface pointer and completion/event
// handler objects made from lambdas. (MinGW has no WRL.)

#include <WebView2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace webshell::webview2 {

// Owns one reference to a COM interface.
template <class T>
class Com {
  public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static Com adopt(T* raw) {
        Com c;
        c.p_ = raw;
        return c;
    }
    // Adds a reference of its own.
    static Com share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    Com(const Com& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** put() {
        *this = nullptr;
        return &p_;
    }
    // Another interface of the same object, or null.
    template <class U>
    Com<U> query(const IID& iid) const {
        Com<U> other;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* p_ = nullptr;
};

template <class I, class M = decltype(&I::Invoke)>
class Handler;

// A handler object of interface `I` (one Invoke method) that calls a function.
template <class I, class C, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I {
  public:
    using Function = std::function<HRESULT(A...)>;
    Handler(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

  private:
    const IID& iid_;
    Function fn_;
    std::atomic<ULONG> refs_{1};
};

template <class I>
Com<I> make_handler(const IID& iid, typename Handler<I>::Function fn) {
    return Com<I>::adopt(new Handler<I>(iid, std::move(fn)));
}

}  // namespace webshell::webview2
