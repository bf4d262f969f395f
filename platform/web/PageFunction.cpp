/*
 * Builds the script text of one page call from checked names: name `f` with parameters `a` and `b`
 * ends in `return window.f(a,b);`, after a test that `window.f` is a function.
 */
#include "platform/web/PageFunction.h"

#include "base/check/Verify.h"
#include "platform/web/PageFunctionScript.h"

namespace norvale::detail {

std::string pageFunctionBody(std::string_view name, const std::string_view* parameters,
                             std::size_t count) {
  // The names come from the pages' tables in the source, never from input.
  VERIFY(PageFunctionScript::isArgumentName(name));
  std::string list;
  for (std::size_t index = 0; index < count; ++index) {
    // Names are pasted in unquoted, so anything but a plain identifier could change the script's
    // meaning.
    VERIFY(PageFunctionScript::isArgumentName(parameters[index]));
    if (index > 0) list += ',';
    list += parameters[index];
  }
  const std::string function = "window." + std::string(name);
  return "if(typeof " + function + "!==\"function\")throw new Error(\"the page has no function " +
         std::string(name) + "\");\nreturn " + function + "(" + list + ");";
}

}  // namespace norvale::detail
