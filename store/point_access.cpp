#include "point_access.h"
