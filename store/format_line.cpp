#include "format_line.h"
