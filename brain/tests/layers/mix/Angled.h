#pragma once

// The agent named with angle brackets: refused like a quoted include.
#include <brain/agent/X.h>
