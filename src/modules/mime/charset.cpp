#include "modules/mime/charset.h"
