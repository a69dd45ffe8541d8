// Faults, bad input and long runs.
#include "support.h"
