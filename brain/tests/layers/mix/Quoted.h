#pragma once

// A "/*" in a string opens no comment, so the include after it is read.
inline constexpr const char* opening = "/*";
#include "brain/agent/X.h"
/* A block comment after it. */
