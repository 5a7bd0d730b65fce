#include "Parser10.h"
