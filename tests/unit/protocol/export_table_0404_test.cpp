// Every name of the 04.04 library's export list is declared as a function by passthru_0404.h.
#include <type_traits>

#include "passthru/exports.h"
#include "passthru/passthru_0404.h"

#define DECLARED(name) static_assert(std::is_function_v<decltype(name)>, #name);
NOXA32_WL_0404_EXPORTS(DECLARED)
#undef DECLARED
