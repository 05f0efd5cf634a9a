#pragma once

// Its own layer and the base below it: allowed, however the include is written.
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Json.h"
#include /* the base */ <brain/base/Json.h> // again
# \
  include "brain/base/Json.h"
/* An include set aside inside a block comment is not read:
#include "brain/agent/X.h"
*/
// #include "brain/agent/X.h"
inline constexpr char quote = '"';
#include "brain/base/Json.h" // a quote in a character literal starts no string
