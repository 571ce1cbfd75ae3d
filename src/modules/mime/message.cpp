#include "modules/mime/message.h"
