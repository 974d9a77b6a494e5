// Words for the exception being handled, for uncaught-exception failures and the throw
// assertions.
#include "quorl_test/run/exception_text.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <quorl_test/detail/value_text.hpp>

#include "quorl_test/run/failure.hpp"

namespace quorl_test::detail {
namespace {

// Rethrows the exception being handled and picks a handler by its type to build the text. Standard
// exceptions give type and message, strings and the listed integers a label and value, and the
// rest only a demangled type name. Harness exceptions and forced unwinding leave by rethrow, so
// callers must let them through.
std::string demangled(const char* mangled) {
  int status = 0;
  // The demangler allocates its result with malloc, so free releases it on every path.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

template <class T>
std::string valued(const char* type, const T& value) {
  return std::string(type) + ": " + value_text(value);
}

}  // namespace

std::string handled_exception_text() {
  try {
    // Needs an active exception: with none being handled, a bare throw calls std::terminate.
    throw;
  } catch (const StepFailure&) {
    throw;
  } catch (const SkipCheck&) {
    throw;
  } catch (abi::__forced_unwind&) {  // thread cancellation must go on unwinding
    throw;
  } catch (const std::exception& error) {
    // typeid on the reference yields the dynamic type, so a derived exception shows its own name.
    return demangled(typeid(error).name()) + ": " + error.what();
  } catch (const std::string& value) {
    return valued("std::string", value);
  } catch (const char* value) {
    return valued("const char*", value);
  } catch (int value) {
    // Handlers make no arithmetic conversions, so each integer type needs its own.
    return valued("int", value);
  } catch (unsigned value) {
    return valued("unsigned int", value);
  } catch (long value) {
    return valued("long", value);
  } catch (unsigned long value) {
    return valued("unsigned long", value);
  } catch (long long value) {
    return valued("long long", value);
  } catch (unsigned long long value) {
    return valued("unsigned long long", value);
  } catch (short value) {
    return valued("short", value);
  } catch (unsigned short value) {
    return valued("unsigned short", value);
  } catch (signed char value) {
    return valued("signed char", value);
  } catch (unsigned char value) {
    return valued("unsigned char", value);
  } catch (...) {
    // No object is bound here, so the runtime supplies the type: a thrown 2.5 gives "double".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangled(type->name()) : std::string("an exception of unknown type");
  }
}

}  // namespace quorl_test::detail
