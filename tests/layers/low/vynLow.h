// A lower folder's header that wrongly includes a higher one.
#pragma once

#include "vynHigh.h"
