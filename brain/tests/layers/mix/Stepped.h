#pragma once

// Paths that step up with "..": judged by where they lead.
#include "../agent/X.h"
#include "brain/mix/../agent/X.h"
#include "../base/Json.h"
