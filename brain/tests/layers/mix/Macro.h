#pragma once

// A header named through a macro: the check cannot see which, so it refuses.
#define UP "brain/agent/X.h"
#include UP
