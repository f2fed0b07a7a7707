// Reading the header block of an answer, with the bounds every reader applies: the
// engine to a server's answer and its trailer, the CONNECT proxy to the proxy's.
#pragma once

#include <functional>

#include "vynClasses.h"

namespace vyn {

// How many lines an answer's header block may have at most, unless the reader is told
// otherwise.
inline constexpr int32_t IdDefaultMaxHeaderLines = 255;

// Appends to AHeaders the lines AReadLine gives, up to the empty line that ends a
// header block. A block of more than AMaxLines lines (when positive) raises EIdException
// "Max header lines exceeded.", so that a peer cannot fill the memory with header lines;
// stopping early without an error would take the rest of the block for what follows it.
void ReadHeaderBlock(const std::function<String()>& AReadLine, TStrings& AHeaders, int32_t AMaxLines);

}  // namespace vyn
