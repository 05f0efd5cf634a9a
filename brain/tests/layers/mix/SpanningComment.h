#pragma once

// A block comment across lines inside the directive: still one directive.
# /* a comment
     across lines */ include "brain/agent/X.h"
