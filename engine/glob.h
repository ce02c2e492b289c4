#pragma once
// Shell patterns for file names: fnmatch(3) without FNM_PATHNAME or
// FNM_PERIOD, letters in either case ('*' crosses '/', a leading dot is an
// ordinary character). Bytes from 128 up match only themselves.
#include "engine/bytes.h"

namespace quillet::walk {

bool GlobMatches(BytesView pattern, BytesView text);

// The same rules without the C library, for systems that have no fnmatch.
// What fnmatch finds malformed (a class that does not exist, a trailing
// backslash) matches no byte here either.
bool PortableGlobMatches(BytesView pattern, BytesView text);

}  // namespace quillet::walk
