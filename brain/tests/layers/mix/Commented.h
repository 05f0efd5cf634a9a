#pragma once

// A comment between the directive and the header hides nothing.
#include /* c */ "brain/agent/X.h"
