#pragma once

// A comment between the hash and the directive's name hides nothing.
# /* c */ include "brain/agent/X.h"
