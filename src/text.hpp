// Small helpers for the UTF-8 texts the library reads (settings texts,
// environment values): trimming by the Unicode White_Space property.
#pragma once

#include <string_view>

namespace quorvel {

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace quorvel
