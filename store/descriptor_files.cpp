#include "descriptor_files.h"
