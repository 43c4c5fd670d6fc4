// Result<T>: a value or an error text, shaped like std::expected. Operations
// that can fail return one; the error text is what the user or peer sees.
#pragma once
#include <string>
#include <utility>
#include <variant>

struct Error {
    std::string text;
};

inline Error makeError(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error err) : v_(std::move(err)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

// For operations that return nothing but may fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error err) : failed_(true), text_(std::move(err.text)) {}
    static Status ok() { return Status(); }
    bool has_value() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    const std::string& error() const { return text_; }

private:
    bool failed_ = false;
    std::string text_;
};
