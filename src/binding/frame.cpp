/*
 * Runs one exported function from raw call arguments to a Python result. The call is guarded
 * against C++ exceptions; inside, bind sorts arguments into slots, convert_one turns each filled
 * slot into a typed Argument, the descriptor's operation runs, and its result becomes a Python
 * object. A failure at any stage returns null with a Python exception set, either straight from
 * the failing step or chosen from the operation's error class and the function's error rule. Slots
 * and object arguments are borrowed references, valid because the caller keeps the arguments alive
 * during the call.
 */
#include "binding/frame.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include "binding/arrow_reader.hpp"
#include "binding/convert.hpp"
#include "binding/native_fault.hpp"

namespace quorvane::frame {

namespace {

using py::Ref;


std::string function_label(const FunctionDescriptor& function) {
    return std::string(function.name) + "()";
}

// Sets `type` with the whole of `message`: a message may hold NUL bytes (from a keyword name or
// a host error's text), which a C-string setter would cut off.
void set_error(PyObject* type, const std::string& message) {
    // "replace" turns invalid UTF-8 into replacement characters, so a malformed message cannot
    // swap the intended exception for a decoding error.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) PyErr_SetObject(type, text.get());
}

bool raise_type_error(const std::string& message) {
    set_error(PyExc_TypeError, message);
    return false;
}

// head + str(object) + tail, joined as str objects so that a text with NUL characters or
// without a UTF-8 form (lone surrogates) comes through whole.
Ref join_str(const std::string& head, PyObject* object, const char* tail) {
    Ref middle = Ref::steal(PyObject_Str(object));
    if (!middle) {
        // The failed str() leaves its own exception pending; it is cleared so that the message
        // being built can be raised in its place.
        PyErr_Clear();
        middle = Ref::steal(PyUnicode_FromString("<exception str() failed>"));
    }
    Ref first = Ref::steal(PyUnicode_FromStringAndSize(head.data(), static_cast<Py_ssize_t>(head.size())));
    Ref last = Ref::steal(PyUnicode_FromString(tail));
    if (!middle || !first || !last) return Ref();
    Ref joined = Ref::steal(PyUnicode_Concat(first.get(), middle.get()));
    return joined ? Ref::steal(PyUnicode_Concat(joined.get(), last.get())) : Ref();
}

// The name goes through join_str and not std::string because a keyword passed by ** unpacking may
// hold lone surrogates. If joining fails, the exception from that failure is the one raised.
bool raise_unexpected_keyword(const FunctionDescriptor& function, PyObject* name) {
    Ref message = join_str(function_label(function) + " got an unexpected keyword argument '", name, "'");
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return false;
}

std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Follows Python's own style: 'a' and 'b' for two names, and 'a', 'b', and 'c' for three,
        // with the comma before "and" only from three up.
        if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        list += "'";
        list += names[i];
        list += "'";
    }
    return list;
}

// Fills one slot per parameter from the positional arguments and the keywords.
bool bind(const FunctionDescriptor& function, PyObject* const* args, Py_ssize_t positional_count,
          PyObject* keyword_names, std::array<PyObject*, kMaxParameters>& slots) {
    // The slots must arrive null, since null is how the steps below recognise a parameter not yet
    // given. With 2 required of 3 parameters and 4 values passed, the text reads "takes from 2 to
    // 3 positional arguments but 4 were given".
    const auto parameter_count = static_cast<Py_ssize_t>(function.parameter_count);
    if (positional_count > parameter_count) {
        std::string message = function_label(function) + " takes ";
        if (function.required_count == function.parameter_count) {
            message += std::to_string(parameter_count);
        } else {
            message += "from " + std::to_string(function.required_count) + " to " +
                       std::to_string(parameter_count);
        }
        message += " positional arguments but " + std::to_string(positional_count) +
                   (positional_count == 1 ? " was given" : " were given");
        return raise_type_error(message);
    }
    for (Py_ssize_t i = 0; i < positional_count; ++i) slots[static_cast<std::size_t>(i)] = args[i];

    const Py_ssize_t keyword_count = keyword_names ? PyTuple_Size(keyword_names) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* name = PyTuple_GetItem(keyword_names, k);
        // One past the last parameter stands for "not found". A keyword with no UTF-8 form skips
        // the search and keeps this value, so it is reported as unexpected.
        std::size_t index = function.parameter_count;
        if (PyUnicode_Check(name)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(name, &size);
            if (data == nullptr) PyErr_Clear();
            const std::string_view text = data ? std::string_view(data, static_cast<std::size_t>(size))
                                               : std::string_view();
            for (std::size_t p = 0; data && p < function.parameter_count; ++p) {
                if (function.parameters[p].name == text) index = p;
            }
        }
        if (index == function.parameter_count) {
            return raise_unexpected_keyword(function, name);
        }
        // Catches a keyword that names a parameter already filled by position, as in f(1, a=2)
        // where a comes first.
        if (slots[index] != nullptr) {
            return raise_type_error(function_label(function) + " got multiple values for argument '" +
                                    std::string(function.parameters[index].name) + "'");
        }
        // The fast-call convention places keyword values right after the positional ones: in f(1,
        // 2, c=3) the value of c is args[2 + 0].
        slots[index] = args[positional_count + k];
    }

    std::vector<std::string_view> missing;
    // Only the first required_count parameters are checked, so a descriptor must list its required
    // parameters before the optional ones. The names are collected first so that one error can
    // report them together.
    for (std::size_t p = 0; p < function.required_count; ++p) {
        if (slots[p] == nullptr) missing.push_back(function.parameters[p].name);
    }
    if (!missing.empty()) {
        return raise_type_error(function_label(function) + " missing " + std::to_string(missing.size()) +
                                " required positional argument" + (missing.size() == 1 ? "" : "s") +
                                ": " + quoted_list(missing));
    }
    return true;
}

// Each case assigns the variant alternative that the operation will read, so a changed type here
// must also change where the argument is used. The argument is assigned only after its conversion
// succeeded.
bool convert_one(const Parameter& parameter, PyObject* object, Argument& argument) {
    switch (parameter.kind) {
        case ParameterKind::array: {
            PyObject* array = nullptr;
            if (!convert::to_array(object, array)) return false;
            argument = array;
            return true;
        }
        case ParameterKind::column: {
            // Arrow is tried first, so an exporting object is passed on without the NumPy check,
            // which would load NumPy and refuse an object that is not an ndarray.
            if (exports_arrow(object)) {
                argument = object;
                return true;
            }
            PyObject* array = nullptr;
            if (!convert::to_array(object, array)) return false;
            argument = array;
            return true;
        }
        case ParameterKind::any_object:
            argument = object;
            return true;
        case ParameterKind::metric_map: {
            MetricMap map;
            if (!convert::to_metric_map(object, map)) return false;
            argument = std::move(map);
            return true;
        }
        case ParameterKind::text_vector: {
            std::vector<std::string> texts;
            if (!convert::to_text_vector(object, texts)) return false;
            argument = std::move(texts);
            return true;
        }
        case ParameterKind::float32: {
            float value = 0.0f;
            if (!convert::to_float32(object, value)) return false;
            argument = value;
            return true;
        }
        case ParameterKind::text: {
            std::string text;
            if (!convert::to_text(object, text)) return false;
            argument = std::move(text);
            return true;
        }
        case ParameterKind::record:
        case ParameterKind::optional_record: {
            Record record;
            // None is accepted only for the optional kind. For a plain record it goes to to_bytes,
            // which refuses it with a TypeError.
            if (parameter.kind == ParameterKind::optional_record && object == Py_None) {
                record.present = false;
            } else if (!convert::to_bytes(object, record.bytes)) {
                return false;
            }
            argument = std::move(record);
            return true;
        }
        case ParameterKind::row_position: {
            std::uint64_t position = 0;
            if (!convert::to_row_position(object, position)) return false;
            argument = position;
            return true;
        }
    }
    return false;
}

// A converter's TypeError is re-raised with the parameter's name in front, keeping its cause;
// every other exception class passes unchanged.
void name_parameter_in_error(const Parameter& parameter) {
    // Fetching clears the indicator, so the str() call in join_str runs without an exception
    // pending. The comparison below is by identity: a subclass of TypeError raised by a caller's
    // own code also passes through unchanged.
    py::FetchedError error = py::FetchedError::fetch();
    if (error.type.get() != PyExc_TypeError) {
        error.restore();
        return;
    }
    // Gives, for example, "argument 'threshold': must be real number, not str".
    Ref text = join_str("argument '" + std::string(parameter.name) + "': ", error.value.get(), "");
    Ref replacement = Ref::steal(text ? PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr)
                                      : nullptr);
    if (!replacement) return;  // out of memory: that exception is now set
    if (PyObject* cause = PyException_GetCause(error.value.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals the new reference
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

// The error class is looked at first; the function's error rule applies only to ordinary operation
// errors. Each path returns null, so the caller can return this call directly.
PyObject* raise_error_value(const FunctionDescriptor& function, const ErrorValue& error) {
    switch (error.error_class) {
        case ErrorClass::pending_exception:
            // Null without an exception breaks the interpreter's calling rules, so an operation
            // that claims a pending exception but left none gets a native fault instead.
            if (!PyErr_Occurred()) raise_native_fault("an operation failed without an exception");
            return nullptr;
        case ErrorClass::render_failure:
            PyErr_SetString(PyExc_SystemError, "Internal error");
            return nullptr;
        case ErrorClass::usage:
            set_error(PyExc_ValueError, error.message);
            return nullptr;
        case ErrorClass::operation:
            break;
    }
    switch (function.error_rule) {
        case ErrorRule::type_error:
            set_error(PyExc_TypeError, error.message);
            break;
        case ErrorRule::value_error:
            set_error(PyExc_ValueError, error.message);
            break;
        case ErrorRule::value_error_arrays:
            set_error(PyExc_ValueError, "Invalid arrays for y_pred and y_true: " + error.message);
            break;
    }
    return nullptr;
}

PyObject* call_unguarded(const FunctionDescriptor& function, PyObject* const* args,
                         Py_ssize_t positional_count, PyObject* keyword_names) {
    // The braces set the slots to null, which bind and the default handling below rely on.
    std::array<PyObject*, kMaxParameters> slots{};
    if (!bind(function, args, positional_count, keyword_names, slots)) return nullptr;

    Arguments arguments;
    for (std::size_t p = 0; p < function.parameter_count; ++p) {
        const Parameter& parameter = function.parameters[p];
        // A parameter left out gets a default by its kind. The explicit types matter because they
        // select the variant alternative: a row position must be stored as uint64, while the last
        // branch stores a float and so suits only float parameters.
        if (slots[p] == nullptr) {
            if (parameter.kind == ParameterKind::optional_record) {
                arguments[p] = Record{{}, false};
            } else if (parameter.kind == ParameterKind::row_position) {
                arguments[p] = std::uint64_t{0};
            } else {
                arguments[p] = parameter.default_value;
            }
            continue;
        }
        // Conversion goes in parameter order and stops at the first refusal, so with two bad
        // arguments only the earlier one is reported.
        if (!convert_one(parameter, slots[p], arguments[p])) {
            name_parameter_in_error(parameter);
            return nullptr;
        }
    }

    Expected<Result> result = function.operation(arguments);
    if (!result) return raise_error_value(function, result.error());
    // Returning an object while an exception is pending also breaks the interpreter's calling
    // rules, so it is turned into a fault here, before the result is converted.
    if (PyErr_Occurred()) {
        raise_native_fault("an operation succeeded with an exception set");
        return nullptr;
    }
    Ref object = std::visit(
        [](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, MetricMap>) {
                return convert::from_metric_map(value);
            } else if constexpr (std::is_same_v<Value, Record>) {
                return convert::from_bytes(value.bytes);
            } else if constexpr (std::is_same_v<Value, std::int64_t>) {
                return Ref::steal(PyLong_FromLongLong(value));
            } else if constexpr (std::is_same_v<Value, RecordFields>) {
                return convert::from_record_fields(value);
            } else if constexpr (std::is_same_v<Value, float>) {
                return Ref::steal(PyFloat_FromDouble(static_cast<double>(value)));
            } else if constexpr (std::is_same_v<Value, Ref>) {
                // The visited value is const and keeps its own reference until the result is
                // destroyed, so the returned object needs a second one.
                return Ref::borrow(value.get());
            } else {
                return convert::from_text(value);
            }
        },
        result.value());
    // Hands the one owned reference to the interpreter. If the conversion failed, the Ref is empty
    // and this returns null with that conversion's exception set.
    return object.release();
}

}  // namespace

// The barrier between C++ and the C interpreter: an exception leaving this noexcept function would
// end the process. bad_alloc must be caught before std::exception, its base class, or running out
// of memory would be reported as a native fault and not as MemoryError.
PyObject* call(const FunctionDescriptor& function, PyObject* const* args, Py_ssize_t positional_count,
               PyObject* keyword_names) noexcept {
    try {
        return call_unguarded(function, args, positional_count, keyword_names);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& fault) {
        raise_native_fault(fault.what());
    } catch (...) {
        raise_native_fault("");
    }
    return nullptr;
}

}  // namespace quorvane::frame
