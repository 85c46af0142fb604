/*
 * Defines the module's exception classes and translates C++ exceptions into them. DefineErrors
 * creates the classes first and then registers TranslateErrors, which picks a class for each
 * exception type and has Raise look it up by name in the module, so the names used in both places
 * have to agree.
 */
#include "bindings/python/Errors.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "korvane/BlockFault.h"
#include "platform/Failures.h"

#include <algorithm>
#include <optional>
#include <string>

namespace py = pybind11;

namespace KorvanePython {

MalformedBlockError::MalformedBlockError(std::uint64_t offset, const LZSS::BlockReport& report)
    : CorruptBlockError(Commands::MalformedBufferBlockText(offset, report), report.faultPosition),
      faultName_(LZSS::FaultName(report.fault)) {}

namespace {

// A message as Python text: a file name in it that is not UTF-8 keeps each such byte as "\xff".
py::str MessageOf(std::string_view message) {
    // With backslashreplace a byte 0xFF becomes the four characters \xff, so a strange file name
    // does not replace the real error with a decoding error.
    auto text = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
    if (!text)
        throw py::error_already_set();
    return text;
}

// Raises the module's exception class name with message, and for a corrupt block the position
// where decoding stopped and the fault's name (None where the unpacker gives none).
void Raise(const char* name, std::string_view message, std::optional<std::uint32_t> position = {},
           std::optional<std::string_view> fault = {}) {
    // Looked up when it is raised, so the class must already have been added to the module under
    // this name.
    const py::object type = py::module_::import("korvane").attr(name);
    py::object error = type(MessageOf(message));
    if (position) {
        // Both attributes are set together, fault as None where it has no name, so a script can
        // read either without testing for it.
        error.attr("position") = *position;
        error.attr("fault") =
            fault ? py::object(py::str(fault->data(), fault->size())) : py::none();
    }
    // This only sets Python's error indicator; pybind11 returns to the interpreter, which raises
    // it.
    PyErr_SetObject(type.ptr(), error.ptr());
}

// An option as a keyword of the module names it: "min_size" for the command line's "min-size".
std::string KeywordOf(std::string option) {
    std::replace(option.begin(), option.end(), '-', '_');
    return option;
}

// The clauses are tried in order, so a derived class has to stand before its base:
// MalformedBlockError after CorruptBlockError would lose its fault name. An exception that no
// clause takes leaves this function again, and pybind11 offers it to the next translator.
void TranslateErrors(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Commands::OptionError& error) {
        // An error about the option min-size reads "min_size: " and then its text, the name that
        // the Python caller used.
        Raise("Error", KeywordOf(error.Option()) + ": " + error.what());
    } catch (const Commands::ExistingOutputError& error) {
        Raise("FileError", std::string(error.what()) + "; use force=True to replace it");
    } catch (const MalformedBlockError& error) {
        Raise("CorruptBlockError", error.what(), error.Position(), error.FaultName());
    } catch (const LZSS::CorruptBlockError& error) {
        Raise("CorruptBlockError", error.what(), error.Position());
    } catch (const LZSS::LimitError& error) {
        Raise("LimitError", error.what());
    } catch (const LZSS::CodecError& error) {
        Raise("Error", error.what());
    } catch (const Commands::CommandError& error) {
        Raise("Error", error.what());
    } catch (const Platform::OutOfMemoryError& error) {
        PyErr_SetString(PyExc_MemoryError, error.what());
    } catch (const Platform::ConvertError& error) {
        Raise("Error", error.what());
    } catch (const Platform::RangeError& error) {
        Raise("Error", error.what());
    } catch (const Platform::Failure& error) {
        Raise("FileError", error.what());
    }
}

py::object NewError(py::module_& module, const char* name, PyObject* base, const char* doc) {
    // PyErr_NewExceptionWithDoc needs a name with a dot, from which it takes the class's module.
    const std::string qualified = std::string("korvane.") + name;
    auto type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr));
    if (!type)
        throw py::error_already_set();
    module.add_object(name, type);
    return type;
}

}  // namespace

void DefineErrors(py::module_& module) {
    // Kept in a variable as the base of the next two classes. Being a ValueError, it is also
    // caught by code that knows nothing of korvane.
    const py::object error = NewError(module, "Error", PyExc_ValueError,
                                      "A failure of the codec or a request it refuses.");
    NewError(module, "LimitError", error.ptr(),
             "The data or a size is over the block format's limits.");
    NewError(module, "CorruptBlockError", error.ptr(),
             "The block is not well formed; .position is the unpacked position of the fault and "
             ".fault its name (\"fill_bits_not_zero\"), None where a lenient unpack stopped.");
    // Derived from OSError and not from Error, so a handler for korvane.Error does not catch it.
    NewError(module, "FileError", PyExc_OSError,
             "A file or folder could not be opened, read, written or created.");
    py::register_exception_translator(TranslateErrors);
}

}  // namespace KorvanePython
