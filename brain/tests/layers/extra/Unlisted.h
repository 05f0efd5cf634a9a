#pragma once

// A folder in no layer.
#include "brain/base/Json.h"
