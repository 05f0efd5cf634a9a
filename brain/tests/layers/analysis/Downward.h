#pragma once

// Its own layer and the base below it: allowed, however the include is written.
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Json.h"
#include /* the base */ <brain/base/Json.h> // again
# \
  include "brain/base/Json.h"
