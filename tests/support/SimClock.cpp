#include "support/SimClock.h"
