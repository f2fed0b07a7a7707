// A higher folder's header, which may include the lower one.
#pragma once

#include "vynLow.h"
