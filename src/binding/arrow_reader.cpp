/*
 * Turns an object's Arrow capsules into chunk views over the exporter's own buffers and counts
 * missing rows on the way. The reading functions all go through read_exported, which settles the
 * column's type from its schema before read_chunk validates and views each array. The chunks hold
 * raw pointers, so the arrays behind them are collected in one shared owner that is handed to the
 * finished column. What counts as missing depends on the Reading passed down: nulls alone when
 * values are read, nulls and float NaN when only missing rows are wanted.
 */
#include "binding/arrow_reader.hpp"

#include <memory>
#include <string>
#include <utility>

#include "nanoarrow/nanoarrow.h"

#include "binding/array_reader.hpp"
#include "binding/numpy_api.hpp"

namespace quorvane {

namespace {

using py::Ref;

// The arrays a column's chunks point into, released (the exporter frees its buffers) when the
// last view of them goes.
struct ExportedArrays {
    std::vector<std::unique_ptr<ArrowArray>> arrays;

    ~ExportedArrays() {
        for (auto& array : arrays) {
            // A null release marks a struct that holds nothing: one not yet filled, or one whose
            // contents were moved elsewhere. Calling it unchecked would crash on those.
            if (array->release != nullptr) array->release(array.get());
        }
    }
};

// Holds the schema a stream hands out, which the receiver must release. For a single array it
// stays empty and its destructor does nothing, because that schema remains in its capsule.
struct SchemaOwner {
    ArrowSchema schema{};
    ~SchemaOwner() {
        if (schema.release != nullptr) schema.release(&schema);
    }
};

// Frees the view's own allocations on every way out of read_chunk. The chunk built from it
// outlives it, since the chunk copies pointers to the array's buffers and keeps none into the
// view.
struct ArrayViewOwner {
    ArrowArrayView view{};
    ~ArrayViewOwner() { ArrowArrayViewReset(&view); }
};

ErrorValue unsupported(ArrowType type) {
    return make_error(std::string("Arrow columns of type ") + ArrowTypeString(type) + " are not supported");
}

// Types without a case, such as uint64, are refused here, both as values and as dictionary codes.
Expected<ArrowValues> values_of(ArrowType type) {
    switch (type) {
        case NANOARROW_TYPE_DOUBLE: return ArrowValues::float64;
        case NANOARROW_TYPE_FLOAT: return ArrowValues::float32;
        case NANOARROW_TYPE_INT64: return ArrowValues::int64;
        case NANOARROW_TYPE_INT32: return ArrowValues::int32;
        case NANOARROW_TYPE_INT16: return ArrowValues::int16;
        case NANOARROW_TYPE_INT8: return ArrowValues::int8;
        case NANOARROW_TYPE_UINT8: return ArrowValues::uint8;
        case NANOARROW_TYPE_UINT16: return ArrowValues::uint16;
        case NANOARROW_TYPE_UINT32: return ArrowValues::uint32;
        case NANOARROW_TYPE_BOOL: return ArrowValues::boolean;
        case NANOARROW_TYPE_STRING: return ArrowValues::utf8;
        case NANOARROW_TYPE_LARGE_STRING: return ArrowValues::large_utf8;
        case NANOARROW_TYPE_STRING_VIEW: return ArrowValues::utf8_view;
        default: return unsupported(type);
    }
}

// The column's types as its schema declares them: the values' type, and the codes' type when it
// is dictionary-encoded. Checked before any array is looked at.
struct ColumnType {
    ArrowValues values;
    // Empty for a plain column, which is how read_chunk tells the two layouts apart.
    std::optional<ArrowValues> codes;
};

// Calls itself once on a dictionary's value schema. For int32 codes over strings the inner call
// returns utf8 with no codes, and the outer one returns utf8 with int32 codes.
Expected<ColumnType> column_type(ArrowSchema* schema) {
    ArrowSchemaView view;
    ArrowError error;
    if (ArrowSchemaViewInit(&view, schema, &error) != NANOARROW_OK) return make_error(error.message);
    // The extension name stands beside the storage type, so without this test an extension stored
    // as int64 would be read as plain integers.
    if (view.extension_name.size_bytes > 0) {
        return make_error("Arrow columns of extension type " +
                          std::string(view.extension_name.data, static_cast<std::size_t>(view.extension_name.size_bytes)) +
                          " are not supported");
    }
    if (view.type != NANOARROW_TYPE_DICTIONARY) {
        auto values = values_of(view.type);
        if (!values) return std::move(values).error();
        return ColumnType{*values, std::nullopt};
    }
    auto dictionary = column_type(schema->dictionary);
    if (!dictionary) return std::move(dictionary).error();
    if (dictionary->codes) return make_error("Arrow columns of nested dictionaries are not supported");
    auto codes = values_of(view.storage_type);
    // values_of also accepts types that cannot index a dictionary, so booleans, texts and floats
    // are ruled out here, which leaves the integers. The error names the type of the codes, not
    // that of the values.
    if (!codes || *codes == ArrowValues::boolean || *codes == ArrowValues::utf8 ||
        *codes == ArrowValues::large_utf8 || *codes == ArrowValues::utf8_view || *codes == ArrowValues::float64 ||
        *codes == ArrowValues::float32) {
        return unsupported(view.storage_type);
    }
    return ColumnType{dictionary->values, *codes};
}

// A dictionary's values decide the kind of its codes.
ElementKind kind_of(const ColumnType& type) {
    ArrowChunk values;
    values.type = type.values;
    return arrow_kind(values);
}

// A chunk over an array view's buffers (no dictionary).
ArrowChunk plain_chunk(const ArrowArrayView& view, ArrowValues type) {
    ArrowChunk chunk;
    chunk.type = type;
    // The offset travels with the chunk and is not added to the pointers: boolean values are
    // packed as bits, so a row's start need not fall on a byte.
    chunk.offset = static_cast<std::size_t>(view.offset);
    chunk.length = static_cast<std::size_t>(view.length);
    // Buffer 0 holds the validity bits. Buffer 1 holds the values, or for utf8 and large_utf8 the
    // offsets into the characters of buffer 2.
    chunk.values = view.buffer_views[1].data.data;
    if (type == ArrowValues::utf8 || type == ArrowValues::large_utf8) chunk.characters = view.buffer_views[2].data.as_char;
    if (type == ArrowValues::utf8_view) {
        // A string view names its character buffer by index, so the buffers must be kept in this
        // order.
        for (std::int32_t i = 0; i < view.n_variadic_buffers; ++i) {
            chunk.view_buffers.push_back(static_cast<const char*>(view.variadic_buffers[i]));
        }
    }
    return chunk;
}

bool is_missing(const ArrowArrayView& view, std::int64_t row) {
    const std::uint8_t* validity = view.buffer_views[0].data.as_uint8;
    // The bits count from the start of the buffer, not of the slice: with offset 3, row 2 is bit
    // 5. A set bit means present, and an array without a validity buffer has no nulls.
    return validity != nullptr && !ArrowBitGet(validity, view.offset + row);
}

// How a column is read: for its values (every dictionary code checked), or for its missing rows
// alone, where a float NaN is missing as a null is (the package refuses or drops both).
enum class Reading : bool { values, missing };

// The rows of one exported array: validated, its missing rows counted from `first_row` on.
Expected<ArrowChunk> read_chunk(ArrowSchema* schema, const ArrowArray* array, const ColumnType& type,
                                std::uint64_t first_row, ArrowRead& read, std::vector<std::uint8_t>* missing_rows,
                                Reading reading) {
    const bool for_values = reading == Reading::values;
    ArrayViewOwner owner;
    ArrowError error;
    // The view is laid out from the schema first and then pointed at the array, which fails when
    // the array does not fit that layout.
    if (ArrowArrayViewInitFromSchema(&owner.view, schema, &error) != NANOARROW_OK ||
        ArrowArrayViewSetArray(&owner.view, array, &error) != NANOARROW_OK) {
        return make_error(error.message);
    }
    const ArrowArrayView& view = owner.view;
    ArrowChunk chunk;
    if (type.codes) {
        // A row whose code points at a null entry would be missing too, but is_missing looks only
        // at the validity of the codes. Such dictionaries are therefore refused instead of being
        // miscounted.
        if (ArrowArrayViewComputeNullCount(view.dictionary) != 0) {
            return make_error("Arrow dictionaries with missing entries are not supported");
        }
        chunk = plain_chunk(view, *type.codes);
        // The dictionary is a chunk of its own, with its own offset and length; those of the outer
        // chunk apply to the codes alone.
        chunk.dictionary = std::make_shared<ArrowChunk>(plain_chunk(*view.dictionary, type.values));
        // The validity bits go along because Arrow leaves the code under a null row undefined, so
        // it may hold any number.
        if (for_values && !codes_within_dictionary(chunk, view.buffer_views[0].data.as_uint8)) return make_error("an Arrow dictionary code is outside its dictionary");
    } else {
        chunk = plain_chunk(view, type.values);
    }
    // NaN is looked for in one pass over the values first, so a complete column is not walked row by row.
    const bool nan_rows = reading == Reading::missing && arrow_chunk_holds_nan(chunk);
    // The walk is needed if there are nulls or NaN to count, or if the caller wants a flag for
    // each row, even when all of them are 0.
    if (ArrowArrayViewComputeNullCount(&view) != 0 || missing_rows != nullptr || nan_rows) {
        for (std::int64_t row = 0; row < view.length; ++row) {
            const bool missing =
                is_missing(view, row) || (nan_rows && arrow_row_is_nan(chunk, static_cast<std::size_t>(row)));
            if (missing_rows != nullptr) missing_rows->push_back(missing ? 1 : 0);
            // The counter runs across chunks, so only the column's first missing row is recorded.
            // If a chunk starts at row 1000 and its row 4 is the first null, first_missing becomes
            // 1004. The field means something only when missing is above 0.
            if (missing && read.missing++ == 0) read.first_missing = first_row + static_cast<std::uint64_t>(row);
        }
    }
    return chunk;
}

Ref call_method(PyObject* object, const char* name) {
    return Ref::steal(PyObject_CallMethod(object, name, nullptr));
}

template <class T>
T* capsule_pointer(PyObject* capsule, const char* name) {
    // The name must match the capsule's own. On a mismatch the result is null with a Python
    // exception set, which callers pass on through take_host_error.
    return static_cast<T*>(PyCapsule_GetPointer(capsule, name));
}

// Reads every exported array: one from `__arrow_c_array__`, or each chunk of the stream
// `__arrow_c_stream__` gives.
// `reading`: for the values, every dictionary code is checked; counting missing rows alone reads
// no code but those of the rows whose entry may be NaN.
Expected<ArrowRead> read_exported(PyObject* object, std::vector<std::uint8_t>* missing_rows, Reading reading) {
    // Owns the arrays from the moment they arrive, so an early return with an error releases those
    // already taken.
    auto arrays = std::make_shared<ExportedArrays>();
    SchemaOwner schema;
    ArrowRead read;
    // An object that offers both methods is read through the single array.
    const bool single = PyObject_HasAttrString(object, "__arrow_c_array__") == 1;
    Ref exported = call_method(object, single ? "__arrow_c_array__" : "__arrow_c_stream__");
    if (!exported) return take_host_error();
    if (single) {
        // PyTuple_GET_ITEM below checks neither type nor size, so both must be settled first.
        if (!PyTuple_Check(exported.get()) || PyTuple_GET_SIZE(exported.get()) != 2) {
            return make_error("__arrow_c_array__ must return a (schema, array) pair of capsules");
        }
        auto* exported_schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(exported.get(), 0), "arrow_schema");
        auto* exported_array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(exported.get(), 1), "arrow_array");
        if (exported_schema == nullptr || exported_array == nullptr) return take_host_error();
        // The schema is read where the capsule holds it; the array is moved out, so the chunk owns it.
        auto type = column_type(exported_schema);
        if (!type) return std::move(type).error();
        arrays->arrays.push_back(std::make_unique<ArrowArray>());
        // The move leaves the capsule's array with a null release, so the capsule's destructor
        // will not free buffers the column still uses.
        ArrowArrayMove(exported_array, arrays->arrays.back().get());
        auto chunk = read_chunk(exported_schema, arrays->arrays.back().get(), *type, 0, read, missing_rows, reading);
        if (!chunk) return std::move(chunk).error();
        read.kind = kind_of(*type);
        read.column.chunks.push_back(std::move(*chunk));
    } else {
        // The stream itself stays in its capsule, so `exported` has to live until the last
        // get_next call.
        auto* stream = capsule_pointer<ArrowArrayStream>(exported.get(), "arrow_array_stream");
        if (stream == nullptr) return take_host_error();
        if (stream->get_schema(stream, &schema.schema) != 0) {
            const char* message = stream->get_last_error(stream);
            return make_error(message != nullptr ? message : "an Arrow stream gave no schema");
        }
        auto type = column_type(&schema.schema);
        if (!type) return std::move(type).error();
        // Set before any chunk is read, so a stream that yields no chunks still reports its kind.
        read.kind = kind_of(*type);
        std::uint64_t rows = 0;
        for (;;) {
            auto next = std::make_unique<ArrowArray>();
            if (stream->get_next(stream, next.get()) != 0) {
                const char* message = stream->get_last_error(stream);
                return make_error(message != nullptr ? message : "an Arrow stream failed");
            }
            // A successful get_next that leaves release null is how the stream interface signals
            // its end.
            if (next->release == nullptr) break;
            arrays->arrays.push_back(std::move(next));
            auto chunk = read_chunk(&schema.schema, arrays->arrays.back().get(), *type, rows, read, missing_rows, reading);
            if (!chunk) return std::move(chunk).error();
            // The running total is the next chunk's first row: after chunks of 3 and 5 rows, the
            // third starts at row 8.
            rows += chunk->length;
            read.column.chunks.push_back(std::move(*chunk));
        }
    }
    // From here on the column keeps the buffers alive; without this the chunks would point into
    // freed memory once the function returned.
    read.column.owner = std::move(arrays);
    return read;
}

}  // namespace

bool exports_arrow(PyObject* object) {
    // PyArray_Check needs NumPy's table. If it cannot be loaded the answer is a plain false, and
    // the exception is cleared because a bool result cannot report it.
    if (!convert::ensure_numpy_api()) {
        PyErr_Clear();
        return false;
    }
    if (PyArray_Check(object)) return false;
    return PyObject_HasAttrString(object, "__arrow_c_array__") == 1 ||
           PyObject_HasAttrString(object, "__arrow_c_stream__") == 1;
}

Expected<ArrowRead> read_arrow(PyObject* object) { return read_exported(object, nullptr, Reading::values); }

Expected<std::uint64_t> arrow_missing_count(PyObject* object) {
    auto read = read_exported(object, nullptr, Reading::missing);
    if (!read) return std::move(read).error();
    return read->missing;
}

Expected<ArrowRead> read_arrow_complete(PyObject* object) {
    auto read = read_arrow(object);
    // Only nulls are refused. A float NaN passes, since read_arrow counts validity bits alone.
    if (!read || read->missing == 0) return read;
    return make_error("an Arrow column holds " + std::to_string(read->missing) + " missing values, the first at row " +
                      std::to_string(read->first_missing));
}

Expected<std::vector<std::uint8_t>> arrow_missing_rows(PyObject* object) {
    // Passing this vector makes read_chunk add one flag per row, chunk after chunk, so its length
    // equals the column's row count.
    std::vector<std::uint8_t> rows;
    auto read = read_exported(object, &rows, Reading::missing);
    if (!read) return std::move(read).error();
    return rows;
}

}  // namespace quorvane
