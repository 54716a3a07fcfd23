#include "file_naming.h"
