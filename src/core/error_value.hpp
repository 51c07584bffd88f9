// The error value that every operation below the Python frame returns instead of raising,
// and Expected<T>, which carries either a result or that error. Used by all pure code.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

// How the frame surfaces an error value; the exception class for `operation` depends on the
// function (its row in the frame's error table).
enum class ErrorClass {
    operation,
    render_failure,  // the result document could not be written: SystemError "Internal error"
    pending_exception,  // a host exception that must propagate unchanged is already set
    usage,  // the caller combined statistics records wrongly: ValueError with the text, whatever the function
};

struct ErrorValue {
    std::string message;
    ErrorClass error_class = ErrorClass::operation;
};

inline ErrorValue make_error(std::string message) { return ErrorValue{std::move(message)}; }
inline ErrorValue make_usage_error(std::string message) { return ErrorValue{std::move(message), ErrorClass::usage}; }

// A minimal std::expected stand-in: std::expected needs C++23 and this project builds as C++20.
template <class T>
class [[nodiscard]] Expected {
public:
    using value_type = T;

    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(ErrorValue error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const ErrorValue& error() const& { return std::get<1>(state_); }
    ErrorValue&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, ErrorValue> state_;
};

}  // namespace quorvane
