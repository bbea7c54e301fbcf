#pragma once

#include <string_view>

namespace Varn
{
/// A non-owning view of characters; names of logs, effects, bindings and files.
/// Not necessarily NUL-terminated: copy it before handing it to a C API.
using StringView = std::string_view;
} // namespace Varn
