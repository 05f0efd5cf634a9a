#pragma once

// A measure that reaches up into the session: the layer check refuses it.
#include "brain/Session.h"
#include "brain/analysis/AnalysisTimeline.h"
