#include "modules/mime/preview.h"
