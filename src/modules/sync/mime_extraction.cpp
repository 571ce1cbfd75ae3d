#include "modules/sync/mime_extraction.h"
