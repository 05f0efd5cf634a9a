#pragma once

// A header beside it, named without its folder: its own layer.
#include "Downward.h"
