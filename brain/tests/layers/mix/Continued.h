#pragma once

// A directive continued on the next line is read as one.
#include \
    "brain/agent/X.h"
