// The slow log: one line per event of the slow quantization search and the
// extra draws, appended to the file that `QUORVEL_SLOW_LOG` names, so that
// long runs can be followed from outside. It lives this low because the
// quantizer writes it and stages may not reach the run layer.
#pragma once

#include <string_view>

namespace quorvel {

// Appends "{pid} {message}\n" to the file named by `QUORVEL_SLOW_LOG` (created
// when missing, mode 0644 before the umask) with one write per line, so lines
// of different threads and processes do not mix. Does nothing when the
// variable is absent or empty; every failure is dropped. The variable is read
// anew at every call; may be called from several threads at once.
void write_slow_log(std::string_view message);

}  // namespace quorvel
