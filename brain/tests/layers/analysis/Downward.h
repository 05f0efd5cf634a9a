#pragma once

// Its own layer and the base below it: allowed.
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Json.h"
