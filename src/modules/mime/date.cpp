#include "modules/mime/date.h"
